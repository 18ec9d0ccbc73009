// Small helpers over the document that the page's other scripts share: an element by its id, and
// a new element with its attributes and text.
'use strict';

const P2PDom = (() => {
    const byId = (id) => document.getElementById(id);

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

    return {byId, element};
})();
