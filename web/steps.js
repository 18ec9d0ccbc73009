// The steps of one line and its tree: the table of characters read and the stack after each,
// Previous/Next/Play/Reset, and at each step the stack drawn as trees side by side.
'use strict';

const P2PSteps = (() => {
    const kPlayIntervalMs = 700;
    const kGap = 34;
    const kLevelHeight = 56;
    const svgNs = 'http://www.w3.org/2000/svg';
    const say = (key, ...values) => P2PWords.say(key, ...values);

    const element = (name, attributes = {}, text = undefined) => {
        const made = document.createElement(name);
        for (const [key, value] of Object.entries(attributes)) {
            made.setAttribute(key, value);
        }
        if (text !== undefined) {
            made.textContent = text;
        }
        return made;
    };

    const svgElement = (name, attributes) => {
        const made = document.createElementNS(svgNs, name);
        for (const [key, value] of Object.entries(attributes)) {
            made.setAttribute(key, value);
        }
        return made;
    };

    // Columns of a forest in preorder (labels, parents): each tree's nodes in written order
    // (left operand, operator, right operand), trees side by side; depths from the parents.
    const place = ({labels, parents}) => {
        const count = labels.length;
        const children = Array.from({length: count}, () => []);
        const depth = new Array(count).fill(0);
        const roots = [];
        for (let index = 0; index < count; ++index) {
            if (parents[index] < 0) {
                roots.push(index);
            } else {
                children[parents[index]].push(index);
                depth[index] = depth[parents[index]] + 1;
            }
        }
        const column = new Array(count);
        let next = 0;
        for (const root of roots) {
            const work = [[root, false]];
            while (work.length > 0) {
                const [index, visited] = work.pop();
                const [left, right] = children[index];
                if (visited || left === undefined) {
                    column[index] = next++;
                    if (visited && right !== undefined) {
                        work.push([right, false]);
                    }
                    continue;
                }
                work.push([index, true], [left, false]);
            }
        }
        return {column, depth, width: next};
    };

    const create = (byId) => {
        const body = byId('steps').querySelector('tbody');
        const caption = byId('steps-caption');
        const stepsNote = byId('steps-note');
        const stepStatus = byId('step-status');
        const treeBox = byId('tree');
        const treeNote = byId('tree-note');
        const buttons = {previous: byId('previous'), next: byId('next'), play: byId('play'),
                         reset: byId('reset')};
        let detail = null;
        let lineNumber = 0;
        let current = -1;
        let playTimer = null;

        const draw = (forest, step, label) => {
            treeBox.replaceChildren();
            if (forest.labels.length === 0) {
                return;
            }
            const {column, depth, width} = place(forest);
            const x = (index) => (column[index] + 1) * kGap;
            const y = (index) => depth[index] * kLevelHeight + 30;
            const height = (Math.max(...depth) + 1) * kLevelHeight + 8;
            const svg = svgElement('svg', {viewBox: `0 0 ${(width + 1) * kGap} ${height}`,
                                           width: (width + 1) * kGap, height, role: 'img',
                                           'aria-label': label});
            const edges = svgElement('g', {});
            const nodes = svgElement('g', {});
            [...forest.labels].forEach((text, index) => {
                const parent = forest.parents[index];
                if (parent >= 0) {
                    edges.append(svgElement('line', {x1: x(parent), y1: y(parent), x2: x(index),
                                                     y2: y(index)}));
                }
                const group = svgElement('g', {class: index === forest.made ? 'node current' : 'node'});
                if (index === forest.made) {
                    group.dataset.step = step;
                }
                const name = svgElement('text', {x: x(index), y: y(index), 'text-anchor': 'middle',
                                                 'dominant-baseline': 'central'});
                name.textContent = text;
                group.append(svgElement('circle', {cx: x(index), cy: y(index), r: 14}), name);
                nodes.append(group);
            });
            svg.append(edges, nodes);
            treeBox.append(svg);
        };

        const showStep = () => {
            const count = detail ? detail.steps.length : 0;
            [...body.children].forEach((row, index) => {
                row.classList.toggle('current', index === current);
                if (index === current) {
                    row.setAttribute('aria-current', 'step');
                    row.scrollIntoView({block: 'nearest'});
                } else {
                    row.removeAttribute('aria-current');
                }
            });
            buttons.previous.disabled = current <= 0;
            buttons.next.disabled = current >= count - 1;
            buttons.reset.disabled = count === 0;
            buttons.play.disabled = count < 2;
            treeNote.hidden = true;
            if (count === 0) {
                stepStatus.textContent = detail ? say('steps.none') : '';
                treeBox.replaceChildren();
                return;
            }
            const step = detail.steps[current];
            stepStatus.textContent = say('steps.status', current + 1, count, step.character,
                                         step.stack.join(' ') || say('steps.emptyStack'));
            const last = current === count - 1;
            if (last && detail.nodes === 1) {
                treeBox.replaceChildren();  // a lone digit: no tree to draw, as --tree draws none
            } else if (last && detail.tree !== undefined) {
                const prefix = detail.prefix ?? '';
                draw(detail.tree, current, prefix.length > 200 || detail.nodes > prefix.length
                    ? say('tree.wholeLong', detail.nodes) : say('tree.whole', prefix));
                treeNote.hidden = detail.tree.labels.length === detail.nodes;
                treeNote.textContent = say('tree.stopped', detail.tree.labels.length, detail.nodes);
            } else {
                draw(step.forest, current, step.stack.length === 0
                    ? say('tree.stackEmpty', current + 1)
                    : say('tree.stack', current + 1, step.stack.join(' ')));
            }
        };

        const moveTo = (step) => {
            if (!detail || detail.steps.length === 0) {
                return;
            }
            current = Math.max(0, Math.min(detail.steps.length - 1, step));
            showStep();
        };

        const stop = () => {
            if (playTimer !== null) {
                clearInterval(playTimer);
                playTimer = null;
            }
            buttons.play.textContent = say('steps.play');
        };

        const play = () => {
            if (playTimer !== null) {
                stop();
                return;
            }
            if (current >= detail.steps.length - 1) {
                moveTo(0);
            }
            buttons.play.textContent = say('steps.pause');
            playTimer = setInterval(() => {
                moveTo(current + 1);
                if (current >= detail.steps.length - 1) {
                    stop();
                }
            }, kPlayIntervalMs);
        };

        const showTable = () => {
            body.replaceChildren(...detail.steps.map((step, index) => {
                const row = element('tr');
                row.append(element('th', {scope: 'row'}, String(index + 1)),
                           element('td', {class: 'character'}, step.character));
                const stack = element('td', {class: 'stack'});
                stack.append(...step.stack.map((operand) => element('span', {class: 'operand'}, operand)));
                row.append(stack);
                return row;
            }));
            caption.textContent = say('steps.captionLine', lineNumber);
            stepsNote.hidden = !detail.stepsStopped;
            stepsNote.textContent = say('steps.stopped', detail.steps.length);
        };

        buttons.previous.addEventListener('click', () => { stop(); moveTo(current - 1); });
        buttons.next.addEventListener('click', () => { stop(); moveTo(current + 1); });
        buttons.reset.addEventListener('click', () => { stop(); moveTo(0); });
        buttons.play.addEventListener('click', play);
        byId('steps-section').addEventListener('keydown', (event) => {
            const moves = {ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1};
            if (event.key in moves) {
                event.preventDefault();
                stop();
                moveTo(current + moves[event.key]);
            } else if (event.key === 'Home' || event.key === 'End') {
                event.preventDefault();
                stop();
                moveTo(event.key === 'Home' ? 0 : Number.MAX_SAFE_INTEGER);
            }
        });
        P2PWords.onChange(() => {
            stop();
            if (detail) {
                showTable();
            }
            showStep();
        });
        stop();
        showStep();

        return {
            // The steps and tree of line `shownLine`, as the engine explained them; `prefix` is
            // its prefix form when it converted.
            show: (explained, shownLine, prefix) => {
                stop();
                detail = {...explained, prefix};
                lineNumber = shownLine;
                showTable();
                current = detail.steps.length - 1;
                showStep();
            },
            clear: () => {
                stop();
                detail = null;
                current = -1;
                body.replaceChildren();
                stepsNote.hidden = true;
                caption.textContent = say('steps.caption');
                showStep();
            },
            stop,
        };
    };

    return {create};
})();
