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

    const answer = ({id, kind, text}) => {
        try {
            // The engine reads bytes, as the filter does: the text goes over as UTF-8, written
            // straight into the engine's memory.
            const bytes = encoder.encode(text);
            const room = engine.textRoom(bytes.length);
            if (room === null) {
                return {type: 'failed', id, reason: 'out-of-memory', message: 'out of memory'};
            }
            room.set(bytes);
            const made = kind === 'convert' ? engine.convert() : engine.explain();
            if (made.outOfMemory) {
                return {type: 'failed', id, reason: 'out-of-memory', message: 'out of memory'};
            }
            if (made.error !== undefined) {
                return {type: 'failed', id, reason: 'error', message: made.error};
            }
            if (kind === 'convert') {
                const {records, count, failures, copy} = made;
                return {type: 'answer', id, kind, records, count, failures, copy};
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
            self.postMessage(answer(event.data));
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
        for (const request of waiting.splice(0)) {
            self.postMessage({type: 'failed', id: request.id, reason: 'error', message});
        }
        self.postMessage({type: 'unavailable', reason, message});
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
            self.postMessage(answer(request));
        }
    }, (error) => {
        unavailable('error', String(error && error.message ? error.message : error));
    });
})();
