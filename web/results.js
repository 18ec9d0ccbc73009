// What a conversion gave, as a person reads it: the status line, the results list, Copy result,
// the link to the text and the earlier expressions. The answer comes as the bytes of its records
// (one a line: "LINE\tP\tPREFIX" or "LINE\tF\tOFFSET\tCOLUMN\tMESSAGE"); the page reads only the
// records it lists, a page of them at a time, so that a text of millions of lines never holds it
// up. It converts nothing itself.
'use strict';

const P2PResults = (() => {
    // Records listed at first, and added by each "Show more".
    const kListedRecords = 100;
    // Characters of a result laid out; the rest is kept, hidden, beside them.
    const kShownCharacters = 10000;
    // Characters of a result read out in the status line at most.
    const kAnnouncedCharacters = 200;
    // Characters of a line shown on each side of the character marked.
    const kMarkContext = 40;
    // Characters of a text shown in its history entry.
    const kHistoryCharacters = 60;
    const kHistoryLength = 20;
    // The longest text a link carries: encoded, it stays well inside what browsers take as an
    // address (about 2 MB).
    const kLinkCharacters = 20000;
    const kLinkPrefix = '#text=';
    // Line ends passed in one slice of the walk that finds where a line starts: a few ms.
    const kWalkedLines = 1 << 18;
    // The explanation of each of the program's messages.
    const kExplanations = {
        'Unknow Character!': 'message.unknownCharacter',
        'Syntactic Error!': 'message.syntacticError',
    };

    const say = (key, ...values) => P2PWords.say(key, ...values);

    const element = P2PDom.element;

    const decoder = new TextDecoder();

    // The answer's records as the worker gives them, as bytes (the records are ASCII, so a byte's
    // index is a character's), read a slice at a time.
    const reader = (records) => {
        const kTab = 9;
        const kF = 'F'.charCodeAt(0);
        return {
            length: records.length,
            indexOf: (character, from) => records.indexOf(character.charCodeAt(0), from),
            lastIndexOf: (character, from) => records.lastIndexOf(character.charCodeAt(0), from),
            text: (start, end) => decoder.decode(records.subarray(start, end)),
            // "\tF\t", found by its rare middle character.
            failure: () => {
                for (let at = records.indexOf(kF); at !== -1; at = records.indexOf(kF, at + 1)) {
                    if (records[at - 1] === kTab && records[at + 1] === kTab) {
                        return at - 1;
                    }
                }
                return -1;
            },
        };
    };

    // One record, read at `start`: its fields and where the next record starts. Of a converted
    // line, at most the first kShownCharacters of its prefix form are read.
    const readRecord = (records, start) => {
        let end = records.indexOf('\n', start);
        if (end === -1) {
            end = records.length;
        }
        const tab = records.indexOf('\t', start);
        const line = Number(records.text(start, tab));
        const next = end + 1;
        if (records.text(tab + 1, tab + 2) === 'P') {
            const length = end - (tab + 3);
            return {line, prefix: records.text(tab + 3, tab + 3 + Math.min(length, kShownCharacters)),
                    length, next};
        }
        const offsetEnd = records.indexOf('\t', tab + 3);
        const columnEnd = records.indexOf('\t', offsetEnd + 1);
        return {
            line,
            offset: Number(records.text(tab + 3, offsetEnd)),
            column: Number(records.text(offsetEnd + 1, columnEnd)),
            message: records.text(columnEnd + 1, end),
            next,
        };
    };

    // The character at `offset` of `text`, or '' at a line's end.
    const characterAt = (text, offset) =>
        offset < text.length && text[offset] !== '\n' ? String.fromCodePoint(text.codePointAt(offset)) : '';

    // The failed line around the character where the conversion stopped, that character marked:
    // sliced from the text around it, never the whole line.
    const markedLine = (text, offset, column) => {
        const code = element('code', {class: 'where'});
        const lineStart = offset - column;
        const start = Math.max(lineStart, offset - kMarkContext);
        const character = characterAt(text, offset);
        const afterStart = offset + character.length;
        let after = text.slice(afterStart, afterStart + kMarkContext);
        const lineEnd = after.indexOf('\n');
        const more = lineEnd === -1 && afterStart + kMarkContext < text.length &&
            text[afterStart + kMarkContext] !== '\n';
        if (lineEnd !== -1) {
            after = after.slice(0, lineEnd);
        }
        code.append((start > lineStart ? '\u2026' : '') + text.slice(start, offset));
        const mark = element('mark', {}, character === '' ? '\u23ce' : character);
        mark.setAttribute('aria-label', character === ''
            ? say('results.endOfLine') : say('results.characterMarked', column + 1, character));
        code.append(mark, after + (more ? '\u2026' : ''));
        return code;
    };

    const copyText = async (text) => {
        try {
            await navigator.clipboard.writeText(text);
            return true;
        } catch {
            // Where the clipboard is not offered to the page, the browser's own copy serves.
            const scratch = element('textarea', {'aria-hidden': 'true'});
            scratch.value = text;
            document.body.append(scratch);
            scratch.select();
            const copied = document.execCommand('copy');
            scratch.remove();
            return copied;
        }
    };

    // The text a link carries in its fragment, or null.
    const linkedText = () => {
        const fragment = location.hash;
        if (!fragment.startsWith(kLinkPrefix)) {
            return null;
        }
        try {
            return decodeURIComponent(fragment.slice(kLinkPrefix.length));
        } catch {
            return null;  // a fragment mangled on its way: the page opens empty
        }
    };

    // The parts of the page it fills: elements by id, and what a click asks for:
    // onExplain(lineNumber), onAgain(text).
    const create = (byId, {onExplain, onAgain}) => {
        const input = byId('input');
        const status = byId('status');
        const list = byId('results');
        const note = byId('results-note');
        const more = byId('more');
        const copyButton = byId('copy');
        const linkButton = byId('copy-link');
        const history = byId('history');
        const historyEmpty = byId('history-empty');

        let text = '';
        let answer = null;
        let records = null;    // a reader of answer.records
        let listed = 0;        // records listed
        let cursor = 0;        // where in answer.records the next one starts
        let shownLine = -1;    // the line whose steps are shown
        let statusWords = null;
        const earlier = [];    // {text, item}, newest first
        const prefixes = new Map();  // line -> prefix form, of the records listed
        // Where listed lines start in the text: a failure's start comes with it (its offset less
        // its column); a converted line's is found when its text is first asked for, by walking
        // the line ends on from the furthest line found, noting the listed lines passed on the
        // way. So the text is walked once at most, in slices that each take a bounded time.
        const starts = new Map();    // line -> where it starts in the text
        let walkedLine = 1;          // the furthest line whose start is known ...
        let walkedStart = 0;         // ... and that start
        let texts = 0;               // texts whose starts were forgotten: one for each answer

        const noteStart = (record) => {
            if (record.prefix === undefined) {
                starts.set(record.line, record.offset - record.column);
            }
        };

        const forgetStarts = () => {
            starts.clear();
            ++texts;
            walkedLine = 1;
            walkedStart = 0;
        };

        // Where line `lineNumber`, a listed line, starts; null if another text is converted
        // before it is found.
        const lineStart = async (lineNumber) => {
            const walking = texts;
            for (;;) {
                if (starts.has(lineNumber)) {
                    return starts.get(lineNumber);
                }
                if (walkedLine >= lineNumber) {
                    return walkedLine === lineNumber ? walkedStart : null;
                }
                for (let n = 0; n < kWalkedLines && walkedLine < lineNumber; ++n) {
                    walkedStart = text.indexOf('\n', walkedStart) + 1;
                    ++walkedLine;
                    if (prefixes.has(walkedLine)) {
                        starts.set(walkedLine, walkedStart);
                    }
                }
                if (walkedLine < lineNumber) {
                    await new Promise((resolve) => setTimeout(resolve));
                    if (texts !== walking) {
                        return null;
                    }
                }
            }
        };

        const setStatus = (...words) => {
            statusWords = words;
            status.textContent = words.length === 0 ? '' : say(...words);
        };

        const showNote = () => {
            const left = answer === null ? 0 : answer.count - listed;
            note.hidden = left <= 0;
            more.hidden = left <= 0;
            if (left > 0) {
                note.textContent = say('results.listed', listed, answer.count);
                more.textContent = say('results.more', Math.min(left, kListedRecords));
            }
        };

        const itemOf = (record) => {
            const item = element('li', {'data-line': record.line});
            item.classList.toggle('shown', record.line === shownLine);
            const show = element('button', {type: 'button', class: 'line plain',
                                            'aria-label': say('results.showSteps', record.line)},
                                 say('results.line', record.line));
            show.addEventListener('click', () => onExplain(record.line));
            item.append(show);
            if (record.prefix !== undefined) {
                prefixes.set(record.line, record.prefix);
                item.dataset.kind = 'prefix';
                // A long result scrolls in a box of its own, which the keyboard reaches.
                const output = element('output', {class: 'prefix', tabindex: '0',
                                                  'aria-label': say('results.prefixBox', record.line)});
                item.append(output);
                // Millions of characters in the page, even hidden, would hold it up for seconds:
                // the rest is for Copy result.
                output.textContent = record.prefix;
                if (record.length > record.prefix.length) {
                    item.append(element('span', {class: 'note'},
                                        say('results.cut', record.prefix.length, record.length)));
                }
            } else {
                item.dataset.kind = 'failure';
                item.append(element('span', {class: 'message'}, record.message));
                const explanation = kExplanations[record.message];
                if (explanation !== undefined) {
                    item.append(element('span', {class: 'explanation'}, say(explanation)));
                }
                item.append(markedLine(text, record.offset, record.column));
            }
            return item;
        };

        // The next `count` records, at most, added to the list.
        const listMore = (count) => {
            const items = [];
            while (items.length < count && listed < answer.count) {
                const record = readRecord(records, cursor);
                noteStart(record);
                cursor = record.next;
                ++listed;
                items.push(itemOf(record));
            }
            list.append(...items);
            showNote();
        };

        const relist = () => {
            const count = listed;
            list.replaceChildren();
            listed = 0;
            cursor = 0;
            if (answer !== null) {
                listMore(count);
            }
        };

        const summary = () => {
            if (answer.count === 0) {
                return ['results.nothing'];
            }
            if (answer.count === 1) {
                const only = readRecord(records, 0);
                if (only.prefix === undefined) {
                    return ['results.lineFailed', only.line, only.message];
                }
                return only.length > kAnnouncedCharacters
                    ? ['results.prefixLong', only.prefix.slice(0, kAnnouncedCharacters), only.length]
                    : ['results.prefix', only.prefix];
            }
            return ['results.summary', answer.count, answer.count - answer.failures, answer.failures];
        };

        // The first failure selected in the field: found by a search of the records, not a walk.
        const selectFailure = () => {
            const at = answer.failures === 0 ? -1 : records.failure();
            if (at === -1) {
                return;
            }
            const record = readRecord(records, records.lastIndexOf('\n', at) + 1);
            input.setSelectionRange(record.offset, record.offset + characterAt(text, record.offset).length);
        };

        // The address carries the text converted, in its fragment: nothing is sent anywhere.
        const setLink = () => {
            let fragment = '';
            if (text.length <= kLinkCharacters) {
                try {
                    fragment = kLinkPrefix + encodeURIComponent(text);
                } catch {
                    fragment = '';  // a lone surrogate has no UTF-8 form
                }
            }
            window.history.replaceState(null, '', fragment === '' ? location.pathname + location.search : fragment);
            linkButton.disabled = fragment === '' && text !== '';
        };

        const remember = () => {
            if (text.trim() === '') {
                return;
            }
            const again = earlier.findIndex((entry) => entry.text === text);
            if (again !== -1) {
                earlier.splice(again, 1)[0].item.remove();
            }
            const shown = text.length > kHistoryCharacters ? `${text.slice(0, kHistoryCharacters)}\u2026` : text;
            const item = element('li');
            const button = element('button', {type: 'button', class: 'plain',
                                              'aria-label': say('results.again', shown)}, shown);
            const entry = {text, item};
            button.addEventListener('click', () => onAgain(entry.text));
            item.append(button);
            history.prepend(item);
            earlier.unshift(entry);
            while (earlier.length > kHistoryLength) {
                earlier.pop().item.remove();
            }
            historyEmpty.hidden = true;
        };

        copyButton.addEventListener('click', async () => {
            setStatus(await copyText(answer === null ? '' : decoder.decode(answer.copy))
                ? 'results.copied' : 'results.copyRefused');
        });
        linkButton.addEventListener('click', async () => {
            setStatus(await copyText(location.href) ? 'results.linkCopied' : 'results.copyRefused');
        });
        more.addEventListener('click', () => {
            const first = listed;
            listMore(kListedRecords);
            // The keyboard goes on from the first record added, not from a button gone.
            list.children[first]?.querySelector('button')?.focus();
        });

        return {
            // A conversion under way: said in the status line, which screen readers announce.
            // What the list held is gone: it would not match the field's text any more.
            busy: () => {
                answer = null;
                prefixes.clear();
                forgetStarts();
                list.replaceChildren();
                listed = 0;
                cursor = 0;
                showNote();
                copyButton.disabled = true;
                list.setAttribute('aria-busy', 'true');
                setStatus('results.converting');
            },
            // The answer to converting `converted`, the field's text when it was asked.
            show: (converted, given) => {
                text = converted;
                forgetStarts();
                answer = given;
                records = reader(given.records);
                shownLine = -1;
                list.removeAttribute('aria-busy');
                listMore(kListedRecords);
                copyButton.disabled = answer.count === answer.failures;
                setStatus(...summary());
                selectFailure();
                setLink();
                remember();
            },
            // A conversion that ended without an answer.
            fail: (...words) => {
                list.removeAttribute('aria-busy');
                setStatus(...words);
            },
            say: setStatus,
            // The prefix form of a line listed, if it converted.
            prefixOf: (lineNumber) => prefixes.get(lineNumber),
            // The line whose steps are shown, marked in the list.
            markShown: (lineNumber) => {
                shownLine = lineNumber;
                for (const item of list.children) {
                    item.classList.toggle('shown', Number(item.dataset.line) === lineNumber);
                }
            },
            firstLine: () => (answer === null || answer.count === 0 ? null : readRecord(records, 0).line),
            // The text of line `lineNumber` of the text converted (lines counted from 1), a line
            // listed; null if another text is converted before it is found.
            lineText: async (lineNumber) => {
                const start = await lineStart(lineNumber);
                if (start === null) {
                    return null;
                }
                const end = text.indexOf('\n', start);
                return text.slice(start, end === -1 ? text.length : end);
            },
            linkedText,
            rewords: () => {
                relist();
                if (statusWords !== null) {
                    setStatus(...statusWords);
                }
                for (const entry of earlier) {
                    const shown = entry.text.length > kHistoryCharacters
                        ? `${entry.text.slice(0, kHistoryCharacters)}\u2026` : entry.text;
                    entry.item.firstChild.setAttribute('aria-label', say('results.again', shown));
                }
            },
        };
    };

    return {create};
})();
