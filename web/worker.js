// The worker around the engine: the engine's script stands before this one in the worker's
// source. It takes the page's text and answers with what the engine made of it, parsed, so that
// a long conversion never holds up the page.
'use strict';

const engineReady = createP2PEngine();
const encoder = new TextEncoder();

self.onmessage = async (event) => {
    const {id, kind, text} = event.data;
    try {
        const engine = await engineReady;
        // The engine reads bytes, as the filter does: the text goes over as UTF-8.
        const bytes = encoder.encode(text);
        const json = kind === 'convert' ? engine.convertLines(bytes) : engine.explainLine(bytes);
        self.postMessage({id, answer: JSON.parse(json)});
    } catch (error) {
        self.postMessage({id, error: String(error && error.message ? error.message : error)});
    }
};
