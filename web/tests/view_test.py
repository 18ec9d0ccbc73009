#!/usr/bin/python3
"""Browser tests of the page's view: the tree growing with the steps, both languages, phone
widths, focus, the dark scheme, axe-core in every state, and text shown exactly as the program
writes it. Drives postfix2prefix.html through web_test.py's Page.

  view_test.py --page PATH --native PATH [--axe PATH] [--language en|zh-CN] SUITE...

Suites:
  growing   at every step of random expressions the drawing holds the stack of --steps, the node
            made highlighted; past the steps' cap the finished tree with its root highlighted
  words     every word of the page in the language chosen, chosen from the browser's languages,
            the choice remembered and lang set to match
  narrow    at 320 and 390 px nothing is wider than the screen, whatever the content, and every
            box that scrolls can be reached by the keyboard
  focus     a control that disables itself hands the focus on; it never drops to the body
  axe       axe-core finds no violation at rest, busy, after a failure, with steps shown, with a
            10^6-character result, with a wide tree, in the dark scheme
  dark      the dark scheme follows prefers-color-scheme
  escapes   a backslash, control bytes and markup go through the steps table and the drawing as
            the program writes them, rows numbered from 1

--language sets the page's language first: both languages pass the same suites.
"""
import argparse
import sys

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import web_test
from web_test import Page, native, random_postfix, CASE_SECONDS

LANGUAGES = ["en", "zh-CN"]


def set_language(page, language):
    Select(page.find("#language")).select_by_value(language)
    page.wait_for(lambda: page.js("return document.documentElement.lang") == language,
                  f"the page in {language}")


def dark(page, on=True):
    page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "dark" if on else "light"}]})


def native_stacks(options, text):
    """The stack after each step of --steps, each a list of prefix forms, and whether it stopped."""
    lines = native(options.native, ["--steps"], (text + "\n").encode()).splitlines()
    stacks = []
    for line in lines:
        if line.startswith("  "):
            # "  C   STACK": the character shown may be a blank or an escape such as \x01.
            rest = line[2:]
            gap = rest.find("   ", 1)
            stacks.append(rest[gap + 3:].split() if gap >= 0 else [])
    return stacks, any(line.startswith("(the steps stop") for line in lines)


# The drawing's circles and lines, as a script's function `picture()`.
PICTURE = """
    const picture = () => {
        const svg = document.querySelector('#tree svg');
        if (!svg) return {nodes: [], edges: []};
        return {
            nodes: [...svg.querySelectorAll('.node')].map((node) => [
                node.querySelector('text').textContent,
                Number(node.querySelector('circle').getAttribute('cx')),
                Number(node.querySelector('circle').getAttribute('cy')),
                node.classList.contains('current')]),
            edges: [...svg.querySelectorAll('line')].map((line) => [
                Number(line.getAttribute('x1')), Number(line.getAttribute('y1')),
                Number(line.getAttribute('x2')), Number(line.getAttribute('y2'))])};
    };"""


def drawn(page):
    """The drawing read back from its circles and lines alone: each tree's prefix form, left to
    right, and the labels of the nodes highlighted, with whether each is its tree's root."""
    return read_picture(page.js(PICTURE + "return picture();"))


def read_picture(picture):
    """What drawn() gives, of a picture taken by PICTURE's function."""
    nodes = picture["nodes"]
    at = {(x, y): index for index, (_, x, y, _c) in enumerate(nodes)}
    assert len(at) == len(nodes), "two nodes drawn at one place"
    children = {index: [] for index in range(len(nodes))}
    has_parent = set()
    for x1, y1, x2, y2 in picture["edges"]:
        parent, child = at[(x1, y1)], at[(x2, y2)]
        assert y2 > y1, "an operand drawn above its operator"
        children[parent].append(child)
        has_parent.add(child)
    roots = sorted((i for i in children if i not in has_parent), key=lambda i: nodes[i][1])
    trees = []
    for root in roots:
        text = []
        work = [root]
        while work:
            index = work.pop()
            text.append(nodes[index][0])
            work.extend(sorted(children[index], key=lambda c: -nodes[c][1]))
        trees.append("".join(text))
    top_root = roots[-1] if roots else None
    highlighted = [(nodes[i][0], i == top_root) for i, node in enumerate(nodes) if node[3]]
    return trees, highlighted


def shown_step(page):
    return page.js("return [...document.querySelectorAll('#steps tbody tr')]"
                   ".findIndex((row) => row.classList.contains('current'))")


def walk_steps(page, stacks, what):
    """From the first step to the last by Next, the drawing against --steps at each."""
    page.find("#reset").click()
    for step, stack in enumerate(stacks):
        if step > 0:
            page.find("#next").click()
        assert shown_step(page) == step, f"{what}: step {shown_step(page)} shown, not {step}"
        trees, highlighted = drawn(page)
        assert trees == stack, f"{what}, step {step + 1}: drawn {trees}, --steps {stack}"
        changed = step == 0 and stack or step > 0 and len(stack) != len(stacks[step - 1])
        want = [(stack[-1][0], True)] if changed else []
        assert highlighted == want, \
            f"{what}, step {step + 1}: highlighted {highlighted}, the node made {want}"


def suite_growing(options):
    cases = [("a short expression", "12+34+*")]
    cases += [(f"random expression {seed}", random_postfix(2 + seed % 9, seed)) for seed in range(8)]
    cases += [("blanks and a closing e", "1 2 +\t3*e"),
              ("an operator without operands", "12+*3"),
              ("digits left over", "1234+")]
    for name, text in cases:
        def case(page, text=text, name=name):
            stacks, _ = native_stacks(options, text)
            page.convert(text)
            walk_steps(page, stacks, name)
        yield name, case

    text = random_postfix(80, 11)

    def past_cap(page):
        stacks, stopped = native_stacks(options, text)
        assert stopped and len(stacks) == 100, f"{len(stacks)} steps"
        page.convert(text)
        # The last state, shown first, is the finished tree, its root highlighted.
        trees, highlighted = drawn(page)
        prefix = web_test.p2p_e2e.to_prefix(text.encode()).decode()
        assert len(trees) == 1 and prefix.startswith(trees[0][:50]), f"drawn {trees}"
        assert highlighted == [(prefix[0], True)], f"highlighted {highlighted}"
        assert shown_step(page) == -1, "a step marked as the finished tree"
        page.find("#previous").click()
        trees, highlighted = drawn(page)
        assert shown_step(page) == 99 and trees == stacks[99], f"step 100: {trees}"
        page.find("#next").click()
        assert drawn(page)[1] == [(prefix[0], True)], "the finished tree again"
        walk_steps(page, stacks, "past the cap")
    yield "past the steps' cap", past_cap

    def play(page):
        page.convert("12+3*")
        # Every drawing Play shows is taken by the page itself as it is drawn, so that a slow
        # driver misses none.
        page.js(PICTURE + """
            window.p2pPictures = [];
            window.p2pWatch = new MutationObserver(() => window.p2pPictures.push(picture()));
            window.p2pWatch.observe(document.getElementById('tree'),
                                    {childList: true, subtree: true, attributes: true});""")
        page.find("#play").click()
        page.wait_for(lambda: drawn(page)[0] == ["*+123"] and
                      page.js("return window.p2pPictures.length") > 1,
                      "Play at its last step", seconds=20)
        pictures = page.js("window.p2pWatch.disconnect(); return window.p2pPictures")
        seen = []
        for picture in pictures:
            trees = read_picture(picture)[0]
            if not seen or seen[-1] != trees:
                seen.append(trees)
        want = [["1"], ["1", "2"], ["+12"], ["+12", "3"], ["*+123"]]
        assert [s for s in seen if s in want] == want, f"Play showed {seen}"
    yield "Play shows the tree being built", play


def suite_words(options):
    def complete(page):
        tables = page.js("return P2PWords.tables")
        for language in LANGUAGES:
            missing = set(tables["en"]) ^ set(tables[language])
            assert not missing, f"{language} lacks or adds {sorted(missing)}"
        page.convert("12+3*\n1x")
        for language in LANGUAGES:
            set_language(page, language)
            shown = page.js("""return [...document.querySelectorAll('[data-words]')].map(
                (element) => [element.dataset.words, element.textContent])""")
            for key, text in shown:
                assert text == tables[language][key], f"{language}: {key} shows {text!r}"
            status = page.find("#step-status").text
            want = tables[language]["steps.status"].split("{0}")[0]
            assert status.startswith(want), f"{language}: step status {status!r}"
            assert page.find("#play").text == tables[language]["steps.play"]
            label = page.js("return document.querySelector('#tree svg').getAttribute('aria-label')")
            assert label == tables[language]["tree.whole"].replace("{0}", "*+123"), label
    yield "every word in each language", complete

    def remembered(page):
        set_language(page, "zh-CN")
        page.driver.refresh()
        assert page.js("return document.documentElement.lang") == "zh-CN", "not remembered"
        assert page.find("#convert").text == "转换"
        set_language(page, "en")
        page.driver.refresh()
        assert page.js("return document.documentElement.lang") == "en", "not remembered"
    yield "the choice remembered, lang set to match", remembered

    def from_browser(page):
        flags = web_test.CHROMIUM_FLAGS
        web_test.CHROMIUM_FLAGS = flags + ["--lang=zh-CN", "--accept-lang=zh-CN,zh"]
        chinese = Page(options.page)
        try:
            languages = chinese.js("return navigator.languages")
            assert chinese.js("return document.documentElement.lang") == "zh-CN", \
                f"English chosen for {languages}"
        finally:
            web_test.CHROMIUM_FLAGS = flags
            chinese.close()
    yield "chosen from the browser's languages", from_browser


# Content that pushes at a phone's width: long results, a long failing line, a wide tree, a
# long stack column and a long history entry.
LONG_TEXT = "\n".join([
    "1" + "2+" * 600,
    "9" * 40 + "+" * 39,
    "12+" + "x" * 300,
    random_postfix(60, 5),
])


def suite_narrow(options):
    for width in (320, 390):
        def case(page, width=width):
            page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": 800, "deviceScaleFactor": 1, "mobile": True})
            page.convert(LONG_TEXT)
            page.convert(random_postfix(300, 3))  # a history entry and a wide tree
            for state in ("the finished tree", "a step", "the second line"):
                if state == "a step":
                    page.find("#previous").click()
                if state == "the second line":
                    page.convert(LONG_TEXT)
                    page.find("#results li:nth-child(2) button").click()
                    page.wait_for(lambda: "2" in page.find("#steps-caption").text, "line 2")
                # A phone widens its layout to fit what is too wide, innerWidth too: the
                # screen's width is what the page must fit.
                overflow = page.js("return Math.max(document.documentElement.scrollWidth,"
                                   " innerWidth) - arguments[0]", width)
                assert overflow <= 0, f"{width} px, {state}: the page is {overflow} px too wide"
                # Whatever scrolls can be reached from the keyboard.
                unreachable = page.js("""
                    return [...document.querySelectorAll('body *')].filter((element) => {
                        const style = getComputedStyle(element);
                        const scrolls = /auto|scroll/.test(style.overflowX + style.overflowY) &&
                            (element.scrollWidth > element.clientWidth + 1 ||
                             element.scrollHeight > element.clientHeight + 1);
                        return scrolls && element.tabIndex < 0 &&
                            !element.querySelector('a, button, input, select, textarea, [tabindex]');
                    }).map((element) => element.id || element.tagName + '.' + element.className);""")
                assert not unreachable, f"{width} px: boxes that scroll out of reach: {unreachable}"
        yield f"{width} px with long content", case


def focused(page):
    return page.js("const e = document.activeElement; return e === document.body ? 'body' : e.id")


def suite_focus(options):
    def previous_until_disabled(page):
        page.convert("12+3*")
        page.find("#previous").send_keys(Keys.ENTER)
        for _ in range(10):
            if page.find("#previous").get_attribute("disabled") is not None:
                break
            page.driver.switch_to.active_element.send_keys(Keys.ENTER)
        assert shown_step(page) == 0, f"step {shown_step(page)}"
        assert focused(page) == "next", f"focus on {focused(page)!r} once Previous disabled itself"
        for _ in range(10):
            if page.find("#next").get_attribute("disabled") is not None:
                break
            page.driver.switch_to.active_element.send_keys(Keys.ENTER)
        assert shown_step(page) == 4, f"step {shown_step(page)}"
        assert focused(page) == "previous", f"focus on {focused(page)!r} once Next disabled itself"
    yield "Previous and Next hand the focus to each other", previous_until_disabled

    def play_to_the_end(page):
        page.convert("12+")
        page.find("#play").send_keys(Keys.ENTER)
        page.wait_for(lambda: shown_step(page) == 2 and page.find("#play").text in ("Play", "播放"),
                      "Play to the end")
        assert focused(page) == "play", f"focus on {focused(page)!r} after Play"
    yield "Play keeps the focus when it ends", play_to_the_end

    def a_line_without_steps(page):
        page.convert("12+")
        page.find("#previous").send_keys(Keys.ENTER)
        page.find("#previous").send_keys(Keys.ENTER)
        page.find("#reset").send_keys(Keys.ENTER)
        assert focused(page) == "reset", focused(page)
        page.convert("7")  # one step: every step control but Reset disables itself
        assert focused(page) != "body", "focus dropped to the body"
    yield "a new line's steps keep the focus on the page", a_line_without_steps


def run_axe(page, options, state):
    source = open(options.axe, encoding="utf-8").read()
    page.js(source)
    # axe walks the whole page, which after a large result is large, on a machine that may be
    # busy: more time than a wait for the page.
    page.driver.set_script_timeout(3 * web_test.WAIT_SECONDS)
    violations = page.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document).then((r) => done(r.violations.map((v) =>"
        " [v.id, v.help, v.nodes.map((n) => n.target.join(' '))])),"
        " (e) => done([['axe failed', String(e), []]]));")
    assert not violations, f"{state}: " + "\n".join(f"{v[0]}: {v[1]} at {v[2][:5]}"
                                                     for v in violations)


def suite_axe(options):
    def steps_shown(page):
        page.convert("12+3*\n45-")
        page.find("#previous").click()

    def busy(page):
        # A page of its own: one still converting the last case's text, or opened on a link to
        # it, would not start again.
        page.driver.get(page.url)
        # 5x10^6 operands keep the worker busy for seconds even on a fast machine, well past the
        # moment the progress shows; the text is made in the page, not sent over the driver, and
        # laid out before the click, which the driver waits for patiently.
        web_test.patient(page)
        page.js("document.getElementById('input').value = " + web_test.BIG_CONVERSION)
        page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
                document.getElementById('convert').click();
                done();
            })));""")
        page.wait_for(lambda: page.js("return !document.getElementById('progress').hidden"),
                      "the progress shown")

    def large_result(page):
        page.js("document.getElementById('input').value = arguments[0]", "1" + "2+" * 499999)
        before = page.conversions()
        page.find("#convert").click()
        page.wait_for(lambda: page.conversions() > before, "the result", 20)

    def wide_tree_on_a_phone(page):
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        page.convert(random_postfix(300, 9))

    states = [
        ("at rest", lambda page: None),
        ("with a wide tree on a phone", wide_tree_on_a_phone),
        ("after a failure", lambda page: page.convert("12+x\n1+")),
        ("with steps shown", steps_shown),
        ("with a wide tree", lambda page: page.convert(random_postfix(300, 9))),
        ("with a 10^6-character result", large_result),
        ("busy", busy),
    ]
    for name, make in states:
        for scheme in ("light", "dark"):
            def case(page, make=make, name=name, scheme=scheme):
                dark(page, scheme == "dark")
                make(page)
                run_axe(page, options, f"{name}, {scheme}")
            yield f"{name}, {scheme}", case


def suite_dark(options):
    def case(page):
        luminance = """
            const [r, g, b] = getComputedStyle(arguments[0]).backgroundColor
                .match(/\\d+/g).map(Number);
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;"""
        page.convert("12+3*")
        body = page.find("body")
        assert page.js(luminance, body) > 0.8, "the light scheme is not light"
        dark(page)
        assert page.js(luminance, body) < 0.2, "the dark scheme does not follow the system"
        ink = page.js("return getComputedStyle(document.querySelector('#tree text')).fill")
        assert ink != "rgb(27, 27, 27)", "the drawing's labels stay dark on dark"
        run_axe(page, options, "dark") if options.axe else None
    yield "dark follows prefers-color-scheme", case


# Lines whose steps hold what a view might take for markup or an escape: each stops at its
# first unknown character, which the steps show as the program writes it.
ESCAPE_LINES = ["12+\\3", "1 2\x01+", "12<b>+", "1&amp;2+", "1</textarea>2", "9\\x41", "3\x7f4-"]


def suite_escapes(options):
    text = "\n".join(ESCAPE_LINES + ["12+34-*"])
    for number, line in enumerate(ESCAPE_LINES + ["12+34-*"], start=1):
        def case(page, number=number, line=line):
            if page.js("return document.getElementById('input').value") != text:
                page.convert(text)
            page.find(f"#results li[data-line='{number}'] button").click()
            page.wait_for(lambda: str(number) in page.find("#steps-caption").text,
                          f"the steps of line {number}")
            want = native(options.native, ["--steps"], (line + "\n").encode()).splitlines()
            want_steps = [row for row in want if row.startswith("  ")]
            assert page.step_lines() == want_steps, f"{page.step_lines()}\nnative {want_steps}"
            numbers = page.js("return [...document.querySelectorAll('#steps tbody th')]"
                              ".map((cell) => cell.textContent)")
            assert numbers == [str(i) for i in range(1, len(want_steps) + 1)], numbers
            stacks, _ = native_stacks(options, line)
            walk_steps(page, stacks, repr(line))
        yield f"line {number}: {line!r}", case


SUITES = {name[len("suite_"):]: function for name, function in globals().items()
          if name.startswith("suite_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--axe")
    parser.add_argument("--language", choices=LANGUAGES)
    parser.add_argument("suites", nargs="+", choices=sorted(SUITES))
    options = parser.parse_args()

    def fresh(_suite):
        page = Page(options.page)
        if options.language:
            set_language(page, options.language)
        return page

    return web_test.run_suites(options.suites, lambda suite: SUITES[suite](options), fresh,
                               2 * CASE_SECONDS,
                               lambda suite: f"{suite} ({options.language or 'browser language'})")


if __name__ == "__main__":
    sys.exit(main())
