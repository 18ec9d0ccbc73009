// Runs the page's worker under node, as the page runs it: the engine's script, then worker.js, in
// one scope whose `self` stands for the worker's. Reads the requests (a JSON array of the page's
// messages) from standard input, sends them, and writes every
// message of the worker as one line of JSON. The requests go as soon as the worker's script has
// run, before the engine has started, as a page may send them. Ends when every request is
// answered.
//
//   node worker_host.js ENGINE WORKER [--refuse-instantiation] < REQUESTS
// --refuse-instantiation: WebAssembly refuses to instantiate any module, as a browser that forbids
// it would.
'use strict';

const fs = require('fs');
const vm = require('vm');

const [engineScript, workerScript, ...flags] = process.argv.slice(2);
const requests = JSON.parse(fs.readFileSync(0, 'utf8'));
if (flags.includes('--refuse-instantiation')) {
    const refuse = () => Promise.reject(new Error('instantiation refused'));
    WebAssembly.instantiate = refuse;
    WebAssembly.instantiateStreaming = refuse;
}

let answered = 0;
// Bytes handed over (a convert's records and copy) are written as the text they hold.
const decoder = new TextDecoder();
const write = (message) => {
    fs.writeSync(1, `${JSON.stringify(message, (key, value) =>
        (value instanceof Uint8Array ? decoder.decode(value) : value))}\n`);
};
globalThis.self = {
    postMessage(message) {
        write(message);
        if ((message.type === 'answer' || message.type === 'failed') &&
            ++answered === requests.length) {
            process.exit(0);
        }
    },
};
globalThis.createP2PEngine = require(engineScript);
vm.runInThisContext(fs.readFileSync(workerScript, 'utf8'), {filename: workerScript});
for (const request of requests) {
    self.onmessage({data: request});
}
