// The steps of one line and its tree as it grows: the table of characters read and the stack
// after each, and a drawing of what the stack holds at the step shown, with Previous, Next, Play,
// Reset and the arrow keys to move between steps. The engine gives each step's stack as a forest
// of trees; the layout places them; this draws them.
'use strict';

const P2PSteps = (() => {
    const byId = P2PDom.byId;
    const stepsBody = document.querySelector('#steps tbody');
    const stepsHead = document.querySelector('#steps thead');
    const stepsScroll = byId('steps-scroll');
    const caption = byId('steps-caption');
    const stepsNote = byId('steps-note');
    const stepStatus = byId('step-status');
    const buttons = {
        previous: byId('previous'),
        next: byId('next'),
        play: byId('play'),
        reset: byId('reset'),
    };
    const treeBox = byId('tree');
    const treeNote = byId('tree-note');
    const say = P2PWords.say;

    const kPlayIntervalMs = 700;
    // Characters of a stack or a prefix form put in a drawing's name at most.
    const kNamedCharacters = 200;
    // The drawing's measures in CSS pixels: a column, a level, a node's radius, the margin.
    const kColumn = 34;
    const kLevel = 56;
    const kRadius = 14;
    const kMargin = 20;
    const svgNs = 'http://www.w3.org/2000/svg';

    let detail = null;
    let lineNumber = 0;
    let prefix;          // the line's prefix form, when it converted
    let current = -1;    // the state shown: a step, or past a stopped table the finished tree
    let playTimer = null;

    // What can be shown: each step, and after steps that stopped before the line's end, the
    // finished tree, so that the last state always shows the whole tree.
    const hasFinalTree = () => Boolean(detail && detail.stepsStopped && detail.tree &&
                                       detail.tree.labels.length > 0);
    const stateCount = () => (detail ? detail.steps.length + (hasFinalTree() ? 1 : 0) : 0);
    const isFinalTree = (state) => hasFinalTree() && state === detail.steps.length;

    const element = P2PDom.element;
    const svgElement = (name, attributes) => {
        const made = document.createElementNS(svgNs, name);
        for (const [key, value] of Object.entries(attributes)) {
            made.setAttribute(key, value);
        }
        return made;
    };
    const shortened = (text) => (text.length > kNamedCharacters
        ? `${text.slice(0, kNamedCharacters)}\u2026` : text);

    const fillTable = () => {
        stepsBody.replaceChildren();
        detail.steps.forEach((step, index) => {
            const row = element('tr', {});
            row.append(element('th', {scope: 'row'}, String(index + 1)));
            row.append(element('td', {class: 'character'}, step.character));
            const stack = element('td', {class: 'stack'});
            for (const operand of step.stack) {
                stack.append(element('span', {class: 'operand'}, operand));
            }
            row.append(stack);
            stepsBody.append(row);
        });
    };

    // The drawing's name: the whole tree by its prefix form, a step by the stack it shows.
    const drawingName = (state, forest) => {
        const last = detail.steps.length - 1;
        const whole = isFinalTree(state) ||
            (state === last && !detail.stepsStopped && detail.tree !== undefined);
        if (whole) {
            const shown = prefix ?? (detail.stepsStopped ? undefined : detail.steps[last].stack[0]);
            return shown !== undefined && shown.length <= kNamedCharacters
                ? say('tree.whole', shown)
                : say('tree.wholeLong', detail.nodes ?? forest.labels.length);
        }
        const stack = detail.steps[state].stack;
        return stack.length === 0
            ? say('tree.stackEmpty', state + 1)
            : say('tree.stack', state + 1, shortened(stack.join(' ')));
    };

    const draw = (state) => {
        treeBox.replaceChildren();
        const forest = isFinalTree(state) ? detail.tree : detail.steps[state].forest;
        if (!forest || forest.labels.length === 0) {
            return;
        }
        const placed = P2PLayout.layout(forest);
        const x = (node) => kMargin + placed.x[node] * kColumn;
        const y = (node) => kMargin + placed.depth[node] * kLevel;
        const width = 2 * kMargin + Math.max(0, placed.width - 1) * kColumn;
        const height = 2 * kMargin + Math.max(0, placed.height - 1) * kLevel;
        const svg = svgElement('svg', {viewBox: `0 0 ${width} ${height}`, width, height, role: 'img',
                                       'aria-label': drawingName(state, forest)});
        const edges = svgElement('g', {});
        const nodes = svgElement('g', {});
        const made = isFinalTree(state) ? 0 : forest.made;
        forest.parents.forEach((parent, node) => {
            if (parent >= 0) {
                edges.append(svgElement('line', {x1: x(parent), y1: y(parent), x2: x(node), y2: y(node)}));
            }
            const group = svgElement('g', {class: node === made ? 'node current' : 'node'});
            group.dataset.index = node;
            if (node === made) {
                group.dataset.step = state;
            }
            const label = svgElement('text', {x: x(node), y: y(node), 'text-anchor': 'middle',
                                              'dominant-baseline': 'central'});
            label.textContent = forest.labels[node];
            group.append(svgElement('circle', {cx: x(node), cy: y(node), r: kRadius}), label);
            nodes.append(group);
        });
        svg.append(edges, nodes);
        treeBox.append(svg);
        // The node just made in sight, in a drawing wider than its box.
        if (made >= 0 && made < forest.labels.length) {
            const at = x(made);
            if (at < treeBox.scrollLeft || at > treeBox.scrollLeft + treeBox.clientWidth) {
                treeBox.scrollLeft = Math.max(0, at - treeBox.clientWidth / 2);
            }
        }
    };

    // The row shown scrolled into its own box, never the page.
    const keepInSight = (row) => {
        const box = stepsScroll.getBoundingClientRect();
        const here = row.getBoundingClientRect();
        const top = box.top + stepsHead.getBoundingClientRect().height;
        if (here.top < top) {
            stepsScroll.scrollTop -= top - here.top;
        } else if (here.bottom > box.bottom) {
            stepsScroll.scrollTop += here.bottom - box.bottom;
        }
    };

    const notes = () => {
        stepsNote.hidden = !(detail && detail.stepsStopped);
        if (!stepsNote.hidden) {
            stepsNote.textContent = say('steps.stopped', detail.stopWords, detail.steps.length);
        }
        stepsNote.classList.toggle('current', isFinalTree(current));
        caption.textContent = detail ? say('steps.captionLine', lineNumber) : say('steps.caption');
        let note = null;
        if (detail && detail.message !== undefined && detail.steps.length > 0) {
            note = say('tree.failed');
        } else if (detail && detail.tree && isFinalTree(current) || (detail && detail.tree &&
                   current === detail.steps.length - 1 && !detail.stepsStopped)) {
            if (detail.tree.labels.length < detail.nodes) {
                note = say('tree.stopped', detail.tree.labels.length, detail.nodes);
            }
        }
        treeNote.hidden = note === null;
        treeNote.textContent = note ?? '';
    };

    // A control that has just disabled itself hands the focus on, so that it never drops to the
    // page's body: Previous to Next, Next to Previous, and failing those to the steps' table.
    const handFocusOn = (focused) => {
        if (!focused || !focused.disabled || !Object.values(buttons).includes(focused)) {
            return;
        }
        const order = focused === buttons.previous
            ? [buttons.next, buttons.play, buttons.reset]
            : [buttons.previous, buttons.play, buttons.reset];
        (order.find((button) => !button.disabled) ?? stepsScroll).focus();
    };

    const render = () => {
        const focused = document.activeElement;
        const count = stateCount();
        [...stepsBody.children].forEach((row, index) => {
            const here = index === current;
            row.classList.toggle('current', here);
            if (here) {
                row.setAttribute('aria-current', 'step');
                keepInSight(row);
            } else {
                row.removeAttribute('aria-current');
            }
        });
        notes();
        if (count > 0) {
            draw(current);
        } else {
            treeBox.replaceChildren();
        }
        buttons.previous.disabled = current <= 0;
        buttons.next.disabled = current >= count - 1;
        buttons.reset.disabled = count === 0;
        buttons.play.disabled = count < 2;
        buttons.play.textContent = say(playTimer === null ? 'steps.play' : 'steps.pause');
        if (count === 0) {
            stepStatus.textContent = detail ? say('steps.none') : '';
        } else if (isFinalTree(current)) {
            stepStatus.textContent = say('steps.statusFinal', detail.steps.length);
        } else {
            const step = detail.steps[current];
            stepStatus.textContent = say('steps.status', current + 1, detail.steps.length,
                                         step.character,
                                         step.stack.join(' ') || say('steps.emptyStack'));
        }
        handFocusOn(focused);
    };

    const moveTo = (state) => {
        const count = stateCount();
        if (count === 0) {
            return;
        }
        current = Math.max(0, Math.min(count - 1, state));
        render();
    };

    const stop = () => {
        if (playTimer !== null) {
            clearInterval(playTimer);
            playTimer = null;
            render();
        }
    };

    const play = () => {
        if (playTimer !== null) {
            stop();
            return;
        }
        if (current >= stateCount() - 1) {
            current = 0;
        }
        playTimer = setInterval(() => {
            if (current >= stateCount() - 1) {
                stop();
            } else {
                moveTo(current + 1);
            }
        }, kPlayIntervalMs);
        render();
    };

    // detail: the engine's account of one line; lineNumber: its line in the field; linePrefix:
    // its prefix form, when it converted. The last state is shown first: the whole tree.
    const show = (shownDetail, shownLine, linePrefix = undefined) => {
        if (playTimer !== null) {
            clearInterval(playTimer);
            playTimer = null;
        }
        detail = shownDetail;
        lineNumber = shownLine;
        prefix = linePrefix ?? shownDetail.prefix;
        fillTable();
        current = stateCount() - 1;
        stepsScroll.scrollTop = stepsScroll.scrollHeight;
        render();
    };

    const clear = () => {
        if (playTimer !== null) {
            clearInterval(playTimer);
            playTimer = null;
        }
        detail = null;
        current = -1;
        stepsBody.replaceChildren();
        render();
    };

    buttons.previous.addEventListener('click', () => { stop(); moveTo(current - 1); });
    buttons.next.addEventListener('click', () => { stop(); moveTo(current + 1); });
    buttons.reset.addEventListener('click', () => { stop(); moveTo(0); });
    buttons.play.addEventListener('click', play);
    const moves = {ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1};
    const onKey = (event) => {
        if (event.target.closest('select, textarea, input')) {
            return;
        }
        if (event.key in moves) {
            event.preventDefault();
            stop();
            moveTo(current + moves[event.key]);
        } else if (event.key === 'Home' || event.key === 'End') {
            event.preventDefault();
            stop();
            moveTo(event.key === 'Home' ? 0 : Number.MAX_SAFE_INTEGER);
        }
    };
    byId('steps-section').addEventListener('keydown', onKey);
    treeBox.addEventListener('keydown', onKey);
    P2PWords.onChange(render);
    render();

    const view = {show, clear, stop};
    // The page has one steps view; page.js asks for it, as it asks for its other parts.
    return {...view, create: () => view};
})();
