// The worker around the engine: the engine's script stands before this one in the worker's
// source. It starts the engine, says whether it could, and answers each request of the page with
// what the engine made of it, so that a long conversion never holds up the page. What is shown,
// and where, the engine works out: this script only carries it.
'use strict';

(() => {
    const encoder = new TextEncoder();
    let engine = null;
    const waiting = [];  // requests that came before the engine had started

    // Out of memory: the program's own failure. A string too long for the browser is the same
    // thing seen from JavaScript.
    const failure = (id, error) => {
        const outOfMemory = error instanceof RangeError;
        const message = error && error.message ? error.message : 'the converter stopped';
        return {type: 'failed', id, reason: outOfMemory ? 'out-of-memory' : 'error', message};
    };

    // The engine reads bytes, as the filter does: writes `text` as UTF-8 straight into the
    // engine's memory and returns how many bytes it took, or null when memory ran out. A room of
    // one byte per UTF-16 unit holds ASCII; the rest of a text that is not takes at most three
    // bytes a unit.
    const writeText = (text) => {
        let room = engine.textRoom(text.length);
        if (room === null) {
            return null;
        }
        let {read, written} = encoder.encodeInto(text, room);
        while (read < text.length) {
            room = engine.textRoom(written + 3 * (text.length - read));
            if (room === null) {
                return null;
            }
            const more = encoder.encodeInto(text.slice(read), room.subarray(written));
            read += more.read;
            written += more.written;
        }
        return written;
    };

    // What a message hands over: the bytes of a convert's answer.
    const handedOver = (message) =>
        (message.records instanceof Uint8Array ? [message.records.buffer, message.copy.buffer] : []);
    const post = (message) => self.postMessage(message, handedOver(message));

    // What Copy result gives: every converted line's prefix form, each followed by a line feed,
    // cut from the records ("LINE\tP\tPREFIX" or "LINE\tF\t..."), whose slices share their
    // characters: a long prefix form is not copied again.
    const copyOf = (records) => {
        const prefixes = [];
        for (let start = 0; start < records.length;) {
            const lineEnd = records.indexOf('\n', start);
            const end = lineEnd < 0 ? records.length : lineEnd;
            const kind = records.indexOf('\t', start) + 1;
            if (records[kind] === 'P') {
                prefixes.push(records.slice(kind + 2, end));
            }
            start = end + 1;
        }
        return prefixes.length === 0 ? '' : `${prefixes.join('\n')}\n`;
    };

    const answer = ({id, kind, text}) => {
        try {
            const bytes = writeText(text);
            if (bytes === null) {
                return {type: 'failed', id, reason: 'out-of-memory', message: 'out of memory'};
            }
            const made = kind === 'convert' ? engine.convert(bytes) : engine.explain(bytes);
            if (made.outOfMemory) {
                return {type: 'failed', id, reason: 'out-of-memory', message: 'out of memory'};
            }
            if (made.error !== undefined) {
                return {type: 'failed', id, reason: 'error', message: made.error};
            }
            if (kind === 'convert') {
                // The records and the copy go over as bytes (they are ASCII), handed over
                // rather than copied: tens of megabytes of string take the page's thread
                // a second to receive, its main thread held all the while.
                const records = encoder.encode(made.records);
                const copy = encoder.encode(copyOf(made.records));
                return {type: 'answer', id, kind, records, count: made.count, failures: made.failures, copy};
            }
            return {type: 'answer', id, kind, detail: made};
        } catch (error) {
            return failure(id, error);
        }
    };

    self.onmessage = (event) => {
        if (engine === null) {
            waiting.push(event.data);
        } else {
            post(answer(event.data));
        }
    };

    let refused = false;
    const unavailable = (reason, message) => {
        if (refused) {
            return;  // an abort and the promise it rejects tell of the same failure
        }
        refused = true;
        self.onmessage = (event) => {
            self.postMessage({type: 'failed', id: event.data.id, reason: 'error', message});
        };
        self.postMessage({type: 'unavailable', reason, message});
        for (const request of waiting.splice(0)) {
            self.postMessage({type: 'failed', id: request.id, reason: 'error', message});
        }
    };

    if (typeof WebAssembly !== 'object') {
        unavailable('no-webassembly', 'WebAssembly is not available');
        return;
    }
    let started;
    try {
        // An engine that cannot start aborts: onAbort hears of it even where the factory's
        // promise would not settle.
        started = createP2PEngine({
            onAbort: (what) => unavailable('error', String(what)),
        });
    } catch (error) {
        unavailable('error', String(error && error.message ? error.message : error));
        return;
    }
    started.then((module) => {
        engine = new module.PageEngine();
        self.postMessage({type: 'ready'});
        for (const request of waiting.splice(0)) {
            post(answer(request));
        }
    }, (error) => {
        unavailable('error', String(error && error.message ? error.message : error));
    });
})();
