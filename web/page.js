// The page: sends the field's text to the engine in a worker and shows what comes back, the
// results line by line, the steps of one expression and its tree. It converts nothing itself.
'use strict';

(() => {
    const byId = (id) => document.getElementById(id);
    const form = byId('form');
    const input = byId('input');
    const progress = byId('progress');
    const status = byId('status');
    const results = byId('results');
    const resultsNote = byId('results-note');
    const copyButton = byId('copy');
    const history = byId('history');
    const historyEmpty = byId('history-empty');

    // Results listed at most; Copy gives them all.
    const kListedLines = 1000;
    // A wait longer than this shows that the conversion is under way.
    const kProgressDelayMs = 500;
    // Characters of a long line shown on each side of the character marked.
    const kMarkContext = 40;
    // Characters of a result shown at most.
    const kShownCharacters = 10000;
    // Characters of a result read out at most.
    const kAnnouncedCharacters = 200;
    const kHistoryLength = 20;

    // The worker, from the engine's script inlined in the page: a page opened from disk loads
    // nothing beside it.
    const workerSource = byId('engine-worker').textContent;
    const worker = new Worker(URL.createObjectURL(new Blob([workerSource], {type: 'text/javascript'})));
    const waiting = new Map();
    let nextRequest = 1;
    let unavailable = null;  // why the engine could not start
    worker.onmessage = (event) => {
        const message = event.data;
        if (message.type === 'ready') {
            return;
        }
        if (message.type === 'unavailable') {
            unavailable = message.reason === 'no-webassembly'
                ? 'this browser runs no WebAssembly' : message.message;
            status.textContent = `The converter failed: ${unavailable}`;
            for (const request of waiting.values()) {
                request.reject(new Error(unavailable));
            }
            waiting.clear();
            return;
        }
        const request = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.type === 'failed') {
            request.reject(new Error(message.reason === 'out-of-memory'
                ? 'postfix2prefix: out of memory' : message.message));
        } else {
            request.resolve(message);
        }
    };
    worker.onerror = (event) => {
        status.textContent = `The converter failed: ${event.message}`;
        for (const request of waiting.values()) {
            request.reject(new Error(event.message));
        }
        waiting.clear();
    };
    const ask = (kind, text) =>
        new Promise((resolve, reject) => {
            if (unavailable !== null) {
                reject(new Error(unavailable));
                return;
            }
            const id = nextRequest++;
            waiting.set(id, {resolve, reject});
            worker.postMessage({id, kind, text});
        });

    let busy = false;
    let shownLines = [];   // the lines of the text last converted
    let outcomes = [];     // what became of them, as the engine said
    let copied = '';       // every prefix form, as Copy result gives them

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

    // The line with the character at `index` marked, or a mark after its end.
    const markedLine = (line, index) => {
        const code = element('code', {class: 'where'});
        const start = Math.max(0, index - kMarkContext);
        const end = Math.min(line.length, index + 1 + kMarkContext);
        const character = index < line.length ? String.fromCodePoint(line.codePointAt(index)) : '';
        code.append((start > 0 ? '\u2026' : '') + line.slice(start, index));
        const mark = element('mark', {}, character === '' ? '\u23ce' : character);
        mark.setAttribute('aria-label',
                          character === '' ? 'end of line' : `character ${index + 1}: ${character}`);
        code.append(mark);
        code.append(line.slice(index + character.length, end) + (end < line.length ? '\u2026' : ''));
        return code;
    };

    const announceResults = () => {
        if (outcomes.length === 0) {
            status.textContent = 'Nothing to convert.';
            return;
        }
        if (outcomes.length === 1) {
            const only = outcomes[0];
            if (only.prefix !== undefined) {
                const prefix = only.prefix.length > kAnnouncedCharacters
                    ? `${only.prefix.slice(0, kAnnouncedCharacters)}\u2026 (${only.prefix.length} characters)`
                    : only.prefix;
                status.textContent = `Prefix form: ${prefix}`;
            } else {
                status.textContent = `Line ${only.line}: ${only.message}`;
            }
            return;
        }
        const failed = outcomes.filter((outcome) => outcome.prefix === undefined).length;
        status.textContent = `${outcomes.length} lines: ${outcomes.length - failed} converted, ${failed} failed.`;
    };

    const showResults = () => {
        results.replaceChildren();
        for (const outcome of outcomes.slice(0, kListedLines)) {
            const item = element('li', {'data-line': outcome.line});
            const show = element('button', {type: 'button', class: 'line plain',
                                            'aria-label': `Show the steps and tree of line ${outcome.line}`},
                                 `Line ${outcome.line}`);
            show.addEventListener('click', () => {
                explain(outcome.line).catch((error) => {
                    status.textContent = `The converter failed: ${error.message}`;
                });
            });
            item.append(show);
            if (outcome.prefix !== undefined) {
                item.dataset.kind = 'prefix';
                // A long result scrolls in its own box, which the keyboard reaches.
                const output = element('output', {class: 'prefix', tabindex: '0',
                                                  'aria-label': P2PWords.say('results.prefix', outcome.line)});
                item.append(output);
                if (outcome.prefix.length <= kShownCharacters) {
                    output.textContent = outcome.prefix;
                } else {
                    // Laid out, millions of characters would hold the page up for seconds: the
                    // rest is there, not shown, for Copy result.
                    output.append(outcome.prefix.slice(0, kShownCharacters),
                                  element('span', {hidden: ''}, outcome.prefix.slice(kShownCharacters)));
                    item.append(element('span', {class: 'note'},
                                        `\u2026 the first ${kShownCharacters} of ${outcome.prefix.length} characters shown; Copy result gives them all.`));
                }
            } else {
                item.dataset.kind = 'failure';
                item.append(element('span', {class: 'message'}, outcome.message));
                const line = shownLines[outcome.line - 1] ?? '';
                item.append(markedLine(line, outcome.column));
            }
            results.append(item);
        }
        resultsNote.hidden = outcomes.length <= kListedLines;
        resultsNote.textContent = `The first ${kListedLines} of ${outcomes.length} lines are listed; Copy result gives them all.`;
        copyButton.disabled = !outcomes.some((outcome) => outcome.prefix !== undefined);
        // The first failure is selected in the field too.
        const failure = outcomes.find((outcome) => outcome.prefix === undefined);
        if (failure) {
            const line = shownLines[failure.line - 1] ?? '';
            const start = failure.offset;
            input.setSelectionRange(start, Math.min(start + 1, start + line.length - failure.column));
        }
    };

    // The steps and tree of one line: the engine converts it again, showing its steps.
    const explain = async (lineNumber) => {
        P2PSteps.stop();
        for (const item of results.children) {
            item.classList.toggle('shown', Number(item.dataset.line) === lineNumber);
        }
        const {detail} = await ask('explain', shownLines[lineNumber - 1] ?? '');
        P2PSteps.show(detail, lineNumber, outcomes.find((outcome) => outcome.line === lineNumber)?.prefix);
    };

    const remember = (text) => {
        if (text.trim() === '') {
            return;
        }
        for (const item of [...history.children]) {
            if (item.dataset.text === text) {
                item.remove();
            }
        }
        const item = element('li', {'data-text': text});
        const shown = text.length > 60 ? `${text.slice(0, 60)}\u2026` : text;
        const again = element('button', {type: 'button', class: 'plain',
                                         'aria-label': `Convert again: ${shown}`}, shown);
        again.addEventListener('click', () => {
            input.value = text;
            convert();
        });
        item.append(again);
        history.prepend(item);
        while (history.children.length > kHistoryLength) {
            history.lastElementChild.remove();
        }
        historyEmpty.hidden = true;
    };

    const convert = async () => {
        if (busy) {
            return;
        }
        busy = true;
        P2PSteps.stop();
        const text = input.value;
        const started = performance.now();
        const progressTimer = setTimeout(() => {
            progress.hidden = false;
            status.textContent = 'Converting\u2026';
        }, kProgressDelayMs);
        document.body.setAttribute('aria-busy', 'true');
        try {
            const answer = await ask('convert', text);
            shownLines = text.split('\n');
            // One record a line: LINE, P, PREFIX or LINE, F, OFFSET, COLUMN, MESSAGE.
            outcomes = answer.records === '' ? [] : answer.records.split('\n').map((record) => {
                const fields = record.split('\t');
                return fields[1] === 'P'
                    ? {line: Number(fields[0]), prefix: fields[2]}
                    : {line: Number(fields[0]), offset: Number(fields[2]),
                       column: Number(fields[3]), message: fields[4]};
            });
            copied = answer.copy;
            showResults();
            remember(text);
            if (outcomes.length > 0) {
                await explain(outcomes[0].line);
            } else {
                P2PSteps.clear();
            }
            // Announced once the page is no longer busy: screen readers hold back what changes
            // inside a busy region.
            document.body.removeAttribute('aria-busy');
            announceResults();
        } catch (error) {
            document.body.removeAttribute('aria-busy');
            status.textContent = `The converter failed: ${error.message}`;
        } finally {
            clearTimeout(progressTimer);
            progress.hidden = true;
            busy = false;
            document.body.dataset.lastMilliseconds = String(performance.now() - started);
            document.body.dataset.conversions = String(Number(document.body.dataset.conversions ?? 0) + 1);
        }
    };

    form.addEventListener('submit', (event) => {
        event.preventDefault();
        convert();
    });
    input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
            event.preventDefault();
            convert();
        }
    });

    copyButton.addEventListener('click', async () => {
        const text = copied;
        try {
            await navigator.clipboard.writeText(text);
            status.textContent = 'Result copied.';
        } catch {
            // Where the clipboard is not offered to the page, the browser's own copy serves.
            const scratch = element('textarea', {'aria-hidden': 'true'});
            scratch.value = text;
            document.body.append(scratch);
            scratch.select();
            const copied = document.execCommand('copy');
            scratch.remove();
            status.textContent = copied ? 'Result copied.' : 'The browser refused to copy.';
        }
    });
})();
