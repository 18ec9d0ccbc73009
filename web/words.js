// The page's own words in each language it speaks, and the language it speaks now: chosen from
// the browser's languages until the learner picks one, which is remembered. The program's
// messages ("Unknow Character!", "Syntactic Error!") are not here: the page shows them exactly as
// the program writes them.
'use strict';

const P2PWords = (() => {
    // Each text may hold {0}, {1}, ... for the values passed to say().
    const tables = {
        en: {
        },
        'zh-CN': {
        },
    };
    const kStorageKey = 'postfix2prefix.language';
    const listeners = [];

    // The first of the browser's languages that the page speaks, English otherwise.
    const fromBrowser = () => {
        for (const wanted of navigator.languages ?? [navigator.language]) {
            if (/^zh\b/i.test(wanted ?? '')) {
                return 'zh-CN';
            }
            if (/^en\b/i.test(wanted ?? '')) {
                return 'en';
            }
        }
        return 'en';
    };

    const remembered = () => {
        try {
            const stored = localStorage.getItem(kStorageKey);
            return stored in tables ? stored : null;
        } catch {
            return null;  // storage refused, as some privacy settings do for pages from disk
        }
    };

    let current = remembered() ?? fromBrowser();

    const say = (key, ...values) => {
        const text = tables[current][key] ?? tables.en[key];
        if (text === undefined) {
            throw new Error(`no words for ${key}`);
        }
        return text.replace(/\{(\d+)\}/g, (whole, index) => String(values[Number(index)]));
    };

    const setLanguage = (language) => {
        if (!(language in tables)) {
            return;
        }
        current = language;
        try {
            localStorage.setItem(kStorageKey, language);
        } catch {
            // the choice then lasts as long as the page
        }
        for (const listener of listeners) {
            listener(language);
        }
    };

    return {
        tables,
        say,
        setLanguage,
        language: () => current,
        languages: () => Object.keys(tables),
        onChange: (listener) => listeners.push(listener),
    };
})();
