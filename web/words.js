// The page's own words in each language it speaks, and the language it speaks now: chosen from
// the browser's languages until the learner picks one, which is remembered. The program's
// messages ("Unknow Character!", "Syntactic Error!") are not here: the page shows them exactly as
// the program writes them, with an explanation from here beside them.
'use strict';

const P2PWords = (() => {
    // Each text may hold {0}, {1}, ... for the values passed to say(). Keys are named for the
    // part of the page that shows them.
    const tables = {
        en: {
            'page.title': 'postfix2prefix: postfix to prefix notation',
            'page.intro': 'Converts expressions in postfix notation (single digits and the ' +
                'operators + - * /) to prefix notation. Each line is one expression; an “e” may ' +
                'end it.',
            'page.language': 'Language',
            'page.inputLabel': 'Postfix expressions, one a line',
            'page.hint': 'Enter converts; Shift+Enter starts a new line.',
            'page.convert': 'Convert',
            'page.converting': 'Converting…',
            'page.resultHeading': 'Result',
            'page.copy': 'Copy result',
            'page.copyLink': 'Copy link',
            'results.converting': 'Converting…',
            'results.nothing': 'Nothing to convert.',
            'results.prefix': 'Prefix form: {0}',
            'results.prefixLong': 'Prefix form: {0}… ({1} characters)',
            'results.lineFailed': 'Line {0}: {1}',
            'results.summary': '{0} lines: {1} converted, {2} failed.',
            'results.listed': 'The first {0} of {1} lines are listed; Copy result gives them all.',
            'results.more': 'Show {0} more',
            'results.line': 'Line {0}',
            'results.showSteps': 'Show the steps and tree of line {0}',
            'results.cut': '… the first {0} of {1} characters shown; Copy result gives them all.',
            'results.endOfLine': 'end of line',
            'results.characterMarked': 'character {0}: {1}',
            'results.copied': 'Result copied.',
            'results.linkCopied': 'Link copied: it opens the page on this text.',
            'results.copyRefused': 'The browser refused to copy.',
            'results.again': 'Convert again: {0}',
            'client.noWebAssembly': 'The converter cannot start: this browser runs no ' +
                'WebAssembly here (a strict security setting may switch it off). Allow ' +
                'WebAssembly for this page, or open the page in another browser.',
            'client.cannotStart': 'The converter could not start ({0}). Convert again to try ' +
                'once more, or reload the page.',
            'client.outOfMemory': '{0}: the expression is too large for the memory at hand. ' +
                'The converter has started afresh: smaller texts convert.',
            'client.failed': 'The converter failed ({0}) and has started afresh: convert again.',
            'client.cancelled': 'The conversion was given up for a newer request.',
            'page.stepsHeading': 'Steps',
            'page.treeHeading': 'Tree',
            'page.historyHeading': 'Earlier expressions',
            'page.historyEmpty': 'None yet.',
            'results.prefixBox': 'Prefix form of line {0}',
            'message.unknownCharacter': 'This character is not a digit, an operator (+ - * /), ' +
                'a blank or the closing “e”.',
            'message.syntacticError': 'An operator came without two operands before it, or ' +
                'the line ended with more than one operand left.',
            'steps.previous': 'Previous',
            'steps.next': 'Next',
            'steps.play': 'Play',
            'steps.pause': 'Pause',
            'steps.reset': 'Reset',
            'steps.buttons': 'Step through the conversion',
            'steps.caption': 'Each character read, and the stack after it in prefix form, ' +
                'bottom first',
            'steps.captionLine': 'Line {0}: each character read, and the stack after it in ' +
                'prefix form, bottom first',
            'steps.columnStep': 'Step',
            'steps.columnCharacter': 'Character read',
            'steps.columnStack': 'Stack after it',
            'steps.status': 'Step {0} of {1}: read {2}; stack: {3}',
            'steps.statusFinal': 'After all {0} characters: the whole tree',
            'steps.emptyStack': 'empty',
            'steps.none': 'No characters to step through.',
            // {0}: the engine's own words, which the text front ends write too
            'steps.stopped': '{0}',
            'tree.whole': 'Expression tree of {0}',
            'tree.wholeLong': 'Expression tree of {0} nodes',
            'tree.stack': 'The stack after step {0}, bottom first: {1}',
            'tree.stackEmpty': 'The stack after step {0} is empty',
            'tree.stopped': '(the drawing stops here: {0} of {1} nodes drawn)',
            'tree.failed': 'The line did not convert: the drawing shows the stack at each step.',
            'tree.region': 'Drawing of the stack at the step shown',
        },
        'zh-CN': {
            'page.title': 'postfix2prefix：后缀表达式转前缀表达式',
            'page.intro': '把后缀表达式（一位数字和运算符 + - * /）转换为前缀表达式。每行一个表达式，' +
                '可以用“e”结尾。',
            'page.language': '语言',
            'page.inputLabel': '后缀表达式，每行一个',
            'page.hint': '按 Enter 转换；按 Shift+Enter 换行。',
            'page.convert': '转换',
            'page.converting': '正在转换…',
            'page.resultHeading': '结果',
            'page.copy': '复制结果',
            'page.copyLink': '复制链接',
            'results.converting': '正在转换…',
            'results.nothing': '没有可转换的内容。',
            'results.prefix': '前缀形式：{0}',
            'results.prefixLong': '前缀形式：{0}…（共 {1} 个字符）',
            'results.lineFailed': '第 {0} 行：{1}',
            'results.summary': '共 {0} 行：{1} 行转换成功，{2} 行失败。',
            'results.listed': '列出了 {1} 行中的前 {0} 行；“复制结果”会复制全部结果。',
            'results.more': '再显示 {0} 行',
            'results.line': '第 {0} 行',
            'results.showSteps': '显示第 {0} 行的步骤和表达式树',
            'results.cut': '…… 显示了 {1} 个字符中的前 {0} 个；“复制结果”会复制全部字符。',
            'results.endOfLine': '行尾',
            'results.characterMarked': '第 {0} 个字符：{1}',
            'results.copied': '结果已复制。',
            'results.linkCopied': '链接已复制：打开它就会转换这段文本。',
            'results.copyRefused': '浏览器拒绝了复制。',
            'results.again': '再次转换：{0}',
            'client.noWebAssembly': '转换器无法启动：这个浏览器在这里不能运行 WebAssembly' +
                '（严格的安全设置可能关闭了它）。请允许本页使用 WebAssembly，或者换一个浏览器打开本页。',
            'client.cannotStart': '转换器无法启动（{0}）。请再转换一次，或者重新加载本页。',
            'client.outOfMemory': '{0}：表达式太大，现有的内存容纳不下。转换器已重新启动，' +
                '较小的文本可以转换。',
            'client.failed': '转换器出错（{0}），已重新启动：请再转换一次。',
            'client.cancelled': '这次转换让位给了更新的请求。',
            'page.stepsHeading': '步骤',
            'page.treeHeading': '表达式树',
            'page.historyHeading': '之前的表达式',
            'page.historyEmpty': '暂无。',
            'results.prefixBox': '第 {0} 行的前缀表达式',
            'message.unknownCharacter': '这个字符不是数字、运算符（+ - * /）、空白，也不是结尾的“e”。',
            'message.syntacticError': '某个运算符前面不足两个操作数，或者行末剩下不止一个操作数。',
            'steps.previous': '上一步',
            'steps.next': '下一步',
            'steps.play': '播放',
            'steps.pause': '暂停',
            'steps.reset': '重来',
            'steps.buttons': '逐步查看转换过程',
            'steps.caption': '读入的每个字符，以及读入后栈中的内容（前缀形式，自栈底起）',
            'steps.captionLine': '第 {0} 行：读入的每个字符，以及读入后栈中的内容（前缀形式，自栈底起）',
            'steps.columnStep': '步骤',
            'steps.columnCharacter': '读入的字符',
            'steps.columnStack': '读入后的栈',
            'steps.status': '第 {0} 步，共 {1} 步：读入 {2}；栈：{3}',
            'steps.statusFinal': '读完全部 {0} 个字符：整棵树',
            'steps.emptyStack': '空',
            'steps.none': '没有可以逐步查看的字符。',
            'steps.stopped': '（步骤到此为止，共显示 {1} 个字符；转换仍在继续）',
            'tree.whole': '{0} 的表达式树',
            'tree.wholeLong': '有 {0} 个结点的表达式树',
            'tree.stack': '第 {0} 步之后的栈，自栈底起：{1}',
            'tree.stackEmpty': '第 {0} 步之后栈为空',
            'tree.stopped': '（图到此为止：共 {1} 个结点，画出 {0} 个）',
            'tree.failed': '这一行没有转换成功：图中显示每一步的栈。',
            'tree.region': '当前步骤的栈的图',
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
            return Object.hasOwn(tables, stored) ? stored : null;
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

    // The page's fixed words: an element marked data-words="KEY" shows that key's text, one
    // marked data-words-label="KEY" has it as its accessible name.
    const showStaticWords = () => {
        document.documentElement.lang = current;
        for (const element of document.querySelectorAll('[data-words]')) {
            element.textContent = say(element.dataset.words);
        }
        for (const element of document.querySelectorAll('[data-words-label]')) {
            element.setAttribute('aria-label', say(element.dataset.wordsLabel));
        }
        const title = document.querySelector('title[data-words-title]');
        if (title) {
            title.textContent = say(title.dataset.wordsTitle);
        }
        const choice = document.getElementById('language');
        if (choice) {
            choice.value = current;
        }
    };

    const setLanguage = (language) => {
        if (!Object.hasOwn(tables, language)) {
            return;
        }
        current = language;
        try {
            localStorage.setItem(kStorageKey, language);
        } catch {
            // the choice then lasts as long as the page
        }
        showStaticWords();
        for (const listener of listeners) {
            listener(language);
        }
    };

    // The switch on the page: this script runs after the page's elements exist.
    if (typeof document !== 'undefined') {
        showStaticWords();
        document.getElementById('language')?.addEventListener('change', (event) => {
            setLanguage(event.target.value);
        });
    }

    return {
        tables,
        say,
        setLanguage,
        language: () => current,
        languages: () => Object.keys(tables),
        onChange: (listener) => listeners.push(listener),
    };
})();
