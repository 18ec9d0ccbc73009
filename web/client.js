// The converter client: the engine's worker and its life. It starts the worker from the engine's
// script inlined in the page, sends one request at a time, and makes every request end, with an
// answer or with a reason the page can put into words. The newest request wins: one made while
// another runs ends the worker (an engine busy in a long conversion cannot be interrupted any
// other way) and starts a fresh one for it.
'use strict';

const P2PClient = (() => {
    // A worker that has not said it is ready within this time will not: the page says so
    // rather than wait for ever.
    const kStartMs = 30000;

    // The life of one client. `source` is the worker's script; `onState(state)` hears 'starting',
    // 'ready', 'busy', 'idle', 'failed', 'restarted' and 'unavailable'.
    // request(kind, text) resolves, never rejects, with one of
    //   {outcome: 'answer', answer}         the worker's answer
    //   {outcome: 'cancelled'}              a newer request took its place
    //   {outcome: 'failed', reason, message}       out-of-memory, or the worker failed or died
    //   {outcome: 'unavailable', reason, message}  no-webassembly, or the engine cannot start
    const create = (source, onState = () => {}) => {
        const blob = new Blob([source], {type: 'text/javascript'});
        let worker = null;
        let url = null;
        let ready = null;          // a promise of the worker's start: true, or why it failed
        let settleStart = null;
        let startTimer = null;
        let unavailable = null;    // why the engine cannot run here, once known for good
        let pending = null;        // the request in the worker: {id, resolve}
        let nextId = 1;

        const revoke = () => {
            if (url !== null) {
                URL.revokeObjectURL(url);
                url = null;
            }
        };

        const started = (outcome) => {
            clearTimeout(startTimer);
            revoke();
            if (settleStart !== null) {
                settleStart(outcome);
                settleStart = null;
            }
        };

        // Ends the worker, whatever it is doing: its memory goes with it.
        const stop = () => {
            if (worker !== null) {
                worker.terminate();
                worker = null;
            }
            started({outcome: 'unavailable', reason: 'error', message: 'stopped'});
            ready = null;
        };

        const finish = (outcome) => {
            const request = pending;
            pending = null;
            if (request !== null) {
                onState(outcome.outcome === 'answer' ? 'idle' : outcome.outcome);
                request.resolve(outcome);
            }
        };

        const start = () => {
            if (typeof WebAssembly !== 'object') {
                // Without WebAssembly (switched off, as hardened browser modes do) the engine
                // cannot run: no worker is worth starting.
                unavailable = {outcome: 'unavailable', reason: 'no-webassembly', message: ''};
                return Promise.resolve(unavailable);
            }
            onState('starting');
            ready = new Promise((resolve) => {
                settleStart = resolve;
            });
            url = URL.createObjectURL(blob);
            const born = new Worker(url);
            worker = born;
            startTimer = setTimeout(() => {
                started({outcome: 'unavailable', reason: 'error', message: 'no answer'});
                // Ended, so that the next request starts a fresh worker instead of being told
                // of this one.
                stop();
            }, kStartMs);
            born.onmessage = (event) => {
                const message = event.data;
                if (message.type === 'ready') {
                    started({outcome: 'ready'});
                    onState('ready');
                } else if (message.type === 'unavailable') {
                    if (message.reason === 'no-webassembly') {
                        unavailable = {outcome: 'unavailable', reason: message.reason,
                                       message: message.message ?? ''};
                    }
                    started({outcome: 'unavailable', reason: message.reason,
                             message: message.message ?? ''});
                } else if (pending !== null && message.id === pending.id) {
                    if (message.type === 'answer') {
                        finish({outcome: 'answer', answer: message});
                    } else {
                        // A worker whose engine failed is done for: after running out of
                        // memory, or after a trap or an abort, which leaves the engine unusable.
                        // A fresh one gives the memory back and answers the next request.
                        stop();
                        start();
                        onState('restarted');
                        finish({outcome: 'failed', reason: message.reason,
                                message: message.message ?? ''});
                    }
                }
            };
            born.onerror = (event) => {
                event.preventDefault();
                const message = event.message ?? '';
                const running = settleStart === null;
                started({outcome: 'unavailable', reason: 'error', message});
                stop();
                if (running) {
                    // A worker that dies is replaced at once, ready for the next request.
                    start();
                    onState('restarted');
                    finish({outcome: 'failed', reason: 'error', message});
                }
            };
            return ready;
        };

        // The newest request wins: the one running ends with its worker.
        const cancel = () => {
            if (pending !== null) {
                const superseded = pending;
                pending = null;
                stop();
                superseded.resolve({outcome: 'cancelled'});
            }
        };

        const request = async (kind, text) => {
            cancel();
            if (unavailable !== null) {
                return unavailable;
            }
            const id = nextId++;
            const answered = new Promise((resolve) => {
                pending = {id, resolve};
            });
            onState('busy');
            const startedAs = await (ready ?? start());
            if (pending === null || pending.id !== id) {
                return answered;  // cancelled while the worker started
            }
            if (startedAs.outcome !== 'ready') {
                stop();
                finish(startedAs);
                return answered;
            }
            worker.postMessage({id, kind, text});
            return answered;
        };

        start();
        return {request, cancel};
    };

    return {create};
})();
