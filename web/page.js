// The page: wires the field and its buttons to the converter client, and what comes back to the
// results and the steps. It converts nothing itself: the engine in the worker does.
'use strict';

(() => {
    const byId = P2PDom.byId;
    const form = byId('form');
    const input = byId('input');
    const progress = byId('progress');
    // A wait longer than this shows the spinner: a quick answer does not flicker.
    const kProgressDelayMs = 500;
    // The program's own words when the engine runs out of memory.
    const kOutOfMemory = 'postfix2prefix: out of memory';

    let generation = 0;  // conversions asked for; only the newest one's answer is shown
    let explained = 0;   // lines whose steps were asked for; only the newest one's are shown
    let progressTimer = null;  // shows the progress of the newest conversion once it is slow

    // The words for a request that ended without an answer.
    const failureWords = ({outcome, reason, message}) => {
        if (outcome === 'unavailable') {
            return reason === 'no-webassembly' ? ['client.noWebAssembly'] : ['client.cannotStart', message];
        }
        return reason === 'out-of-memory' ? ['client.outOfMemory', kOutOfMemory] : ['client.failed', message];
    };

    const client = P2PClient.create(byId('engine-worker').textContent);
    const steps = P2PSteps.create(byId);
    let results = null;

    // The steps and tree of one line: the engine converts it again, showing its steps.
    const explain = async (lineNumber) => {
        steps.stop();
        results.markShown(lineNumber);
        const asked = ++explained;
        const line = await results.lineText(lineNumber);
        if (line === null || asked !== explained) {
            return 'cancelled';  // another text, or another line, asked for meanwhile
        }
        const outcome = await client.request('explain', line);
        if (outcome.outcome === 'answer') {
            steps.show(outcome.answer.detail, lineNumber, results.prefixOf(lineNumber));
        } else if (outcome.outcome !== 'cancelled') {
            steps.clear();
            results.say(...failureWords(outcome));
        }
        return outcome.outcome;
    };

    // Converts the field's text as it stands; a conversion running is given up for it.
    const convert = async () => {
        const mine = ++generation;
        const text = input.value;
        const started = performance.now();
        steps.stop();
        results.busy();
        // One timer, the newest conversion's: an older one's must not show the progress after
        // the newer conversion has ended.
        clearTimeout(progressTimer);
        progressTimer = setTimeout(() => {
            progress.hidden = false;
        }, kProgressDelayMs);
        const outcome = await client.request('convert', text);
        if (mine !== generation) {
            return;  // a newer conversion took its place and shows its own answer
        }
        clearTimeout(progressTimer);
        progress.hidden = true;
        if (outcome.outcome === 'answer') {
            results.show(text, outcome.answer);
            const first = results.firstLine();
            // The steps are asked for in a task of their own: sending a line of millions of
            // characters to the worker is work enough for one.
            await new Promise((resolve) => setTimeout(resolve));
            if (mine !== generation) {
                return;
            }
            if (first === null) {
                steps.clear();
            } else if (await explain(first) === 'cancelled' && mine !== generation) {
                return;
            }
        } else {
            // Cancelled here by a line's steps asked for meanwhile, or failed.
            results.fail(...(outcome.outcome === 'cancelled' ? ['client.cancelled'] : failureWords(outcome)));
            steps.clear();
        }
        if (mine === generation) {
            document.body.dataset.lastMilliseconds = String(performance.now() - started);
            document.body.dataset.conversions = String(Number(document.body.dataset.conversions ?? 0) + 1);
        }
    };

    results = P2PResults.create(byId, {
        onExplain: (lineNumber) => {
            explain(lineNumber);
        },
        onAgain: (text) => {
            input.value = text;
            convert();
        },
    });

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
    P2PWords.onChange(() => results.rewords());

    // A link to a text opens the page on it, converted, its first line's steps shown.
    const openLink = () => {
        const linked = results.linkedText();
        if (linked !== null && linked !== input.value) {
            input.value = linked;
            convert();
        }
    };
    window.addEventListener('hashchange', openLink);
    openLink();
})();
