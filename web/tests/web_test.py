#!/usr/bin/python3
"""Browser tests of the page, postfix2prefix.html, opened from disk in headless Chromium through
Selenium and chromedriver.

  web_test.py --page PATH --native PATH --out DIR [--axe PATH] [--large-seconds S]
              [--task-ms MS] [--case-seconds S] SUITE...

Suites:
  batch       every row of tests/data/batch.tsv, typed into the page, gives the filter's results
              and messages, the character where a line stopped marked
  steps       the step table equals the native program's --steps, cap included
  tree        the SVG's nodes and edges equal the native program's --tree drawing, cap included
  keyboard    Tab to the field, type, Enter, arrows through the steps; every control reachable
  large       10^6 operands convert right within --large-seconds, the page answering meanwhile
  network     no request leaves file://, data: and blob: URLs
  axe         axe-core (--axe, its axe.min.js) finds no violation
  screenshots the page at desktop (1280x800) and phone (390x844) widths, in Chinese, dark, and
              with its tree half built, into --out
  responsive  no main-thread task longer than --task-ms while the page converts and shows each
              of five large inputs (the longest reported)
  cancel      a request made while 5x10^6 operands convert (Enter, Convert, an earlier
              expression) is answered at once, and the field and the results agree
  nowasm      in a Chromium without WebAssembly: a plain message for every request, no hang
  memory      the small-memory page runs out of memory: the program's words, then it converts
  link        the address carries the text; opened anew from disk it converts it; Copy link
  escape      a backslash, control bytes and markup show as the program writes them

Each case prints its name before it runs and has a time limit of its own: a page that hangs fails
in seconds.
"""
import argparse
import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import p2p_e2e  # noqa: E402  the tables' reader and the reference converter

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
# Characters that Selenium types as they are; the others go in as a paste would.
TYPABLE = set(chr(c) for c in range(0x20, 0x7F)) | {"\n"}
# The time limit of one case, in seconds, and of one wait for the page inside it.
CASE_SECONDS = 20
WAIT_SECONDS = 10


class CaseTimeout(Exception):
    pass


@contextlib.contextmanager
def time_limit(seconds, what):
    """Raises CaseTimeout in the middle of whatever hangs, a call into the driver included."""
    def expire(signum, frame):
        raise CaseTimeout(f"{what}: no answer within {seconds} s")
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


class Page:
    """The page in a fresh headless Chromium of its own."""

    def __init__(self, path, width=1280, height=800, flags=()):
        self.url = "file://" + os.path.abspath(path)
        self.profile = tempfile.mkdtemp(prefix="p2p-web-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in CHROMIUM_FLAGS + list(flags) + [f"--user-data-dir={self.profile}",
                                                    f"--window-size={width},{height}"]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        with time_limit(30, "starting Chromium"):
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                           options=options)
        self.driver.set_page_load_timeout(WAIT_SECONDS)
        self.driver.set_script_timeout(WAIT_SECONDS)
        # What the browser loaded before the page, its own new-tab page, is not the page's.
        self.driver.get_log("performance")
        self.driver.get(self.url)

    def close(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def find_all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def conversions(self):
        return int(self.js("return Number(document.body.dataset.conversions || 0)"))

    def wait_for(self, condition, what, seconds=WAIT_SECONDS, poll=0.02):
        """Polls `condition` until it holds; fails after `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not within {seconds} s")
            time.sleep(poll)

    def clear(self):
        self.js("document.getElementById('input').value = ''")

    def enter(self, text):
        """Puts `text` into the field: typed where every character can be (Shift+Enter between
        lines), else pasted, as a paste of such bytes would put them."""
        self.clear()
        field = self.find("#input")
        if set(text) <= TYPABLE:
            for index, line in enumerate(text.split("\n")):
                if index > 0:
                    field.send_keys(Keys.SHIFT, Keys.ENTER)
                if line:
                    field.send_keys(line)
        else:
            self.js("document.getElementById('input').value = arguments[0]", text)

    def convert(self, text=None, seconds=WAIT_SECONDS):
        """Enters `text` (unless None), presses Enter in the field and waits for the answer."""
        before = self.conversions()
        if text is not None:
            self.enter(text)
        self.find("#input").send_keys(Keys.ENTER)
        self.wait_for(lambda: self.conversions() > before, "the conversion", seconds)

    def outcomes(self):
        """The results listed: (line, 'prefix', text) or (line, 'failure', message, marked)."""
        return self.js("""
            return [...document.querySelectorAll('#results li')].map((item) =>
                item.dataset.kind === 'prefix'
                    ? [Number(item.dataset.line), 'prefix', item.querySelector('output').textContent]
                    : [Number(item.dataset.line), 'failure',
                       item.querySelector('.message').textContent,
                       item.querySelector('mark').textContent]);""")

    def step_lines(self):
        """The step table as --steps writes it: '  C   OPERAND OPERAND...'."""
        rows = self.js("""
            return [...document.querySelectorAll('#steps tbody tr')].map((row) => [
                row.querySelector('.character').textContent,
                [...row.querySelectorAll('.operand')].map((operand) => operand.textContent)]);""")
        return ["  " + character + ("   " + " ".join(stack) if stack else "")
                for character, stack in rows]

    def note(self, selector):
        return self.js("const note = document.querySelector(arguments[0]);"
                       "return note.hidden ? null : note.textContent;", selector)

    def tree(self):
        """The SVG drawing read back as the native drawing's nodes: (depth, label) operator first,
        left before right, found from the edges and the nodes' places alone."""
        drawn = self.js("""
            const svg = document.querySelector('#tree svg');
            if (!svg) return null;
            return {
                label: svg.getAttribute('aria-label'), role: svg.getAttribute('role'),
                nodes: [...svg.querySelectorAll('.node')].map((node) => [
                    node.querySelector('text').textContent,
                    Number(node.querySelector('circle').getAttribute('cx')),
                    Number(node.querySelector('circle').getAttribute('cy'))]),
                edges: [...svg.querySelectorAll('line')].map((line) => [
                    Number(line.getAttribute('x1')), Number(line.getAttribute('y1')),
                    Number(line.getAttribute('x2')), Number(line.getAttribute('y2'))])};""")
        if drawn is None:
            return None
        at = {(x, y): index for index, (_, x, y) in enumerate(drawn["nodes"])}
        children = {index: [] for index in at.values()}
        has_parent = set()
        for x1, y1, x2, y2 in drawn["edges"]:
            parent, child = at[(x1, y1)], at[(x2, y2)]
            children[parent].append(child)
            has_parent.add(child)
        roots = [index for index in children if index not in has_parent]
        assert len(roots) == 1, f"the drawing has {len(roots)} roots"
        order = []
        work = [(roots[0], 0)]
        while work:
            index, depth = work.pop()
            order.append((depth, drawn["nodes"][index][0]))
            for child in sorted(children[index], key=lambda c: -drawn["nodes"][c][1]):
                work.append((child, depth + 1))
        return drawn["label"], drawn["role"], order


def native(program, args, stdin):
    done = subprocess.run([program, "--batch"] + args, input=stdin, capture_output=True,
                          timeout=30, env=dict(os.environ, LC_ALL="C"))
    return done.stdout.decode("latin-1")


def native_tree(text):
    """The native drawing's nodes as (depth, label), and its line that says where it stopped."""
    nodes = []
    stop = None
    for line in text.splitlines()[1:]:
        if line.startswith("(the drawing stops here"):
            stop = line
            continue
        label_at = len(line) - 1
        assert label_at % 4 == 0, f"a drawing line not in columns of four: {line!r}"
        nodes.append((label_at // 4, line[-1]))
    return nodes, stop


def random_postfix(operands, seed):
    """A valid postfix expression of `operands` operands, shaped at random."""
    rng = random.Random(seed)
    out = []
    stack = 0
    left = operands
    while left or stack > 1:
        if left and (stack < 2 or rng.random() < 0.55):
            out.append(rng.choice("0123456789"))
            left -= 1
            stack += 1
        else:
            out.append(rng.choice("+-*/"))
            stack -= 1
    return "".join(out)


# The suites: each a function of the options that yields (case name, function of a Page).

def suite_batch(options):
    for name, stdin, stdout, stderr, _status in p2p_e2e.load_batch():
        def case(page, stdin=stdin, stdout=stdout, stderr=stderr):
            text = stdin.decode("latin-1")
            page.convert(text)
            outcomes = page.outcomes()
            lines = [outcome[0] for outcome in outcomes]
            assert lines == sorted(lines), f"results out of line order: {lines}"
            results = [outcome[2] for outcome in outcomes if outcome[1] == "prefix"]
            want_results = stdout.decode("latin-1").splitlines()
            assert results == want_results, f"results {results}, the filter's {want_results}"
            failures = [f"postfix2prefix: line {outcome[0]}: {outcome[2]}"
                        for outcome in outcomes if outcome[1] == "failure"]
            want_failures = stderr.decode("latin-1").splitlines()
            assert failures == want_failures, f"failures {failures}, the filter's {want_failures}"
            for outcome in outcomes:
                if outcome[1] == "failure" and outcome[2] == "Unknow Character!":
                    marked = outcome[3]
                    assert marked not in "0123456789+-*/e \t\n" and len(marked) == 1, \
                        f"line {outcome[0]}: {marked!r} marked, not the unknown character"
        yield name, case


STEP_INPUTS = [
    ("a short expression", "12+3*"),
    ("blanks between characters", "1 2\t+ 3 *e"),
    ("an unknown character stops the steps", "12x+"),
    ("an operator without operands", "1+"),
    ("digits left over", "123+"),
    ("exactly the cap", "1" + "2+" * 49 + "3+"),
    ("past the cap", "1" + "2*" * 120),
    ("deep on the right", "9" * 60 + "-" * 59),
]


def suite_steps(options):
    for name, text in STEP_INPUTS:
        def case(page, text=text):
            want = native(options.native, ["--steps"], (text + "\n").encode()).splitlines()
            want_steps = [line for line in want if line.startswith("  ")]
            want_stop = [line for line in want if line.startswith("(the steps stop")]
            page.convert(text)
            assert page.step_lines() == want_steps, \
                f"steps\n{page.step_lines()}\nnative\n{want_steps}"
            stop = page.note("#steps-note")
            assert [stop] == want_stop if want_stop else stop is None, \
                f"the page says {stop!r}, the program {want_stop}"
            # The last state is shown first: the last step, or past steps that stopped, the
            # finished tree after them.
            current = page.find_all("#steps tbody tr.current")
            assert len(current) == (0 if want_stop else 1), f"{len(current)} rows current"
            if want_stop:
                assert "current" in page.find("#steps-note").get_attribute("class"), \
                    "the finished tree is shown, not marked as the state after the steps"
        yield name, case


TREE_INPUTS = [
    ("a short expression", "12+3*"),
    ("left-deep", "12-3-4-5-"),
    ("right-deep", "1234///"),
    ("balanced", "12+34-*56/78+-*"),
    ("past the cap", random_postfix(300, 7)),
]


def suite_tree(options):
    for name, text in TREE_INPUTS:
        def case(page, text=text):
            output = native(options.native, ["--tree"], (text + "\n").encode())
            prefix = output.splitlines()[0]
            want_nodes, want_stop = native_tree(output)
            page.convert(text)
            label, role, nodes = page.tree()
            assert role == "img", f"the drawing's role is {role!r}"
            if len(prefix) <= 200:
                assert label == f"Expression tree of {prefix}", f"aria-label {label!r}"
            assert nodes == want_nodes, f"drawn {nodes}\nnative {want_nodes}"
            assert page.note("#tree-note") == want_stop, \
                f"the page says {page.note('#tree-note')!r}, the program {want_stop!r}"
            if len(text) > 100:
                return  # the steps stop before the root is built
            # The node built at the current step is the one highlighted: the last is the root.
            highlighted = page.js("return [...document.querySelectorAll('#tree .node.current')]"
                                  ".map((n) => n.querySelector('text').textContent)")
            assert highlighted == [prefix[0]], f"highlighted {highlighted} at the last step"
        yield name, case
    def lone_digit(page):
        page.convert("7")
        # --tree draws no tree for it, but the stack holds it: the drawing is that one node.
        label, role, nodes = page.tree()
        assert nodes == [(0, "7")], f"drawn {nodes}"
        assert page.note("#tree-note") is None, page.note("#tree-note")
    yield "a lone digit is drawn as the stack holds it", lone_digit


def focused_id(page):
    return page.js("return document.activeElement && (document.activeElement.id ||"
                   " document.activeElement.textContent)")


def suite_keyboard(options):
    def case(page):
        body = page.find("body")
        body.click()
        # Tab goes on from where the click fell, which may be below the field.
        for _ in range(40):
            if focused_id(page) == "input":
                break
            page.driver.switch_to.active_element.send_keys(Keys.TAB)
        assert focused_id(page) == "input", "Tab does not reach the field"
        before = page.conversions()
        page.driver.switch_to.active_element.send_keys("12+3*", Keys.ENTER)
        page.wait_for(lambda: page.conversions() > before, "Enter converts")
        assert page.outcomes() == [[1, "prefix", "*+123"]], page.outcomes()
        visited = []
        for _ in range(40):
            page.driver.switch_to.active_element.send_keys(Keys.TAB)
            visited.append(focused_id(page))
            if visited[-1] == "steps-scroll":
                break
        assert visited[-1] == "steps-scroll", f"Tab does not reach the steps: {visited}"
        current = lambda: page.js(  # noqa: E731
            "return [...document.querySelectorAll('#steps tbody tr')]"
            ".findIndex((row) => row.classList.contains('current'))")
        highlighted = lambda: page.js(  # noqa: E731
            "return [...document.querySelectorAll('#tree .node.current')]"
            ".map((node) => Number(node.dataset.step))")
        assert current() == 4, f"the last step is current at first, not {current()}"
        for key, want in [(Keys.ARROW_LEFT, 3), (Keys.ARROW_LEFT, 2), (Keys.ARROW_RIGHT, 3),
                          (Keys.HOME, 0), (Keys.ARROW_LEFT, 0), (Keys.ARROW_DOWN, 1),
                          (Keys.END, 4)]:
            page.driver.switch_to.active_element.send_keys(key)
            assert current() == want, f"after {key!r}: step {current()}, not {want}"
            assert highlighted() == [want], f"step {want}: nodes {highlighted()} highlighted"
        page.driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
        # Every control, from the middle step on, where all of them are enabled.
        for _ in range(40):
            page.driver.switch_to.active_element.send_keys(Keys.TAB)
            visited.append(focused_id(page))
        wanted = {"input", "convert", "copy", "previous", "next", "play", "reset",
                  "steps-scroll", "Line 1", "12+3*"}
        assert wanted <= set(visited), f"never reached by Tab: {wanted - set(visited)}"
    yield "Tab, type, Enter, arrows through the steps", case


def copy_result(page):
    """What Copy result gives: the clipboard is stood in for by a function that keeps it."""
    page.js("window.p2pCopied = null;"
            "navigator.clipboard.writeText = async (text) => { window.p2pCopied = text; };")
    page.find("#copy").click()
    return page.wait_for(lambda: page.js("return window.p2pCopied"), "Copy result")


def suite_large(options):
    operands = 10 ** 6
    text = random_postfix(operands, 1)
    want = p2p_e2e.to_prefix(text.encode()).decode()

    def case(page):
        page.js("document.getElementById('input').value = arguments[0]", text)
        before = page.conversions()
        started = time.monotonic()
        page.find("#convert").click()
        progress_seen = False
        answers = []
        while page.conversions() == before:
            asked = time.monotonic()
            progress_seen |= page.js("return !document.getElementById('progress').hidden")
            answers.append(time.monotonic() - asked)
            if time.monotonic() - started > options.large_seconds:
                raise AssertionError(f"{operands} operands: not converted within "
                                     f"{options.large_seconds} s")
            time.sleep(0.05)
        elapsed = time.monotonic() - started
        print(f"  {operands} operands converted in {elapsed:.2f} s "
              f"(limit {options.large_seconds} s); slowest answer of the page meanwhile "
              f"{max(answers, default=0) * 1000:.0f} ms")
        shown = page.js("return document.querySelector('#results output').textContent")
        assert want.startswith(shown) and shown, \
            f"wrong prefix form shown: {shown[:60]}... of {len(shown)} characters"
        copied = copy_result(page)
        assert copied == want + "\n", \
            f"wrong prefix form copied: {copied[:60]}... of {len(copied)} characters"
        took = page.js("return Number(document.body.dataset.lastMilliseconds)")
        print(f"  the page's own time: {took:.0f} ms")
        if took > 1000:
            assert progress_seen, f"no progress shown in {took:.0f} ms of conversion"
        assert page.js("return getComputedStyle(document.getElementById('progress')).display")\
            == "none", "the progress sign still shows after the conversion"
        assert page.note("#steps-note") is not None, "no word that the steps stop"
        assert page.note("#tree-note").startswith("(the drawing stops here: 100 of "), \
            page.note("#tree-note")
        assert len(page.step_lines()) == 100, "steps past the cap"
    yield f"{operands} operands", case


def suite_network(options):
    def case(page):
        page.convert("12+3*\n1x\n")
        page.find("#copy").click()
        urls = []
        for entry in page.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            # The browser's own pages (its new-tab page, loading as it starts) are not the page.
            if (message["method"] == "Network.requestWillBeSent"
                    and not message["params"].get("documentURL", "").startswith("chrome:")):
                urls.append(message["params"]["request"]["url"])
        urls += page.js("return performance.getEntriesByType('resource').map((e) => e.name)")
        outside = [url for url in urls if not url.startswith(("file:", "data:", "blob:"))]
        assert not outside, f"requests beyond the page: {outside}"
        assert any(url.startswith("file:") for url in urls), "no request seen at all"
    yield "no request beyond file:, data: and blob:", case


def suite_axe(options):
    source = open(options.axe, encoding="utf-8").read()

    def case(page):
        page.convert("12+3*\n1x2+\n45-")
        page.find("#previous").click()
        page.js(source)
        violations = page.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document).then((r) => done(r.violations.map((v) =>"
            " [v.id, v.help, v.nodes.map((n) => n.target.join(' '))])),"
            " (e) => done([['axe failed', String(e), []]]));")
        assert not violations, "\n".join(f"{v[0]}: {v[1]} at {v[2]}" for v in violations)
    yield "axe-core finds no violation", case


# The screenshots: name, width, height, language, dark scheme, the step shown (None: the last
# state, the whole tree).
SCREENSHOTS = [
    ("desktop", 1280, 800, "en", False, None),
    ("phone", 390, 844, "en", False, None),
    ("chinese", 1280, 800, "zh-CN", False, 7),
    ("dark", 1280, 800, "en", True, 6),
    ("growing", 1280, 800, "en", False, 5),
]


def suite_screenshots(options):
    for name, width, height, language, dark, step in SCREENSHOTS:
        def case(page, name=name, width=width, height=height, language=language, dark=dark,
                 step=step):
            page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1,
                "mobile": name == "phone"})
            page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
                {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
            page.js("const choice = document.getElementById('language');"
                    "choice.value = arguments[0]; choice.dispatchEvent(new Event('change'));",
                    language)
            page.convert("12+34-*5+")
            if step is not None:
                page.find("#reset").click()
                for _ in range(step - 1):
                    page.find("#next").click()
            # A phone widens its layout, innerWidth too, to fit what is too wide.
            overflow = page.js("return Math.max(document.documentElement.scrollWidth,"
                               " innerWidth) - arguments[0]", width)
            assert overflow <= 0, f"the page is {overflow} px wider than the {name} screen"
            shot = page.driver.execute_cdp_cmd("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True})
            os.makedirs(options.out, exist_ok=True)
            path = os.path.join(options.out, f"page-{name}.png")
            with open(path, "wb") as file:
                import base64
                file.write(base64.b64decode(shot["data"]))
            print(f"  saved {path}")
        yield f"{name}: {width}x{height}, {language}{', dark' if dark else ''}", case

# Inputs that once held the page's main thread for seconds, made in the page (a JavaScript
# expression) so that tens of megabytes need not cross the driver.
RESPONSIVE_INPUTS = [
    ("one line of 2x10^6 characters failing at its end", "'1' + '2+'.repeat(999998) + '3x'"),
    ("1,000 lines of 4,000 characters each failing at its end",
     "('1' + '2+'.repeat(1998) + '34x\\n').repeat(1000)"),
    ("10^6 one-character lines", "'7\\n'.repeat(1e6)"),
    ("10^7 operands", "'1' + '2+'.repeat(1e7 - 1)"),
    ("a result of 10^7 characters", "'1'.repeat(5e6) + '+'.repeat(5e6 - 1)"),
]


def patient(page):
    """Lets the driver wait long for the page: laying out a field of millions of characters
    takes the browser seconds, and a frozen page answers late, which is measured, not a failure
    to talk. The case's own time limit still holds."""
    page.driver.set_page_load_timeout(120)
    page.driver.set_script_timeout(120)


def longest_task(page, make_text, start):
    """Puts the text made by `make_text` into the field, lets the browser lay it out, then runs
    `start` (a script) and waits for the page to show the answer; gives the longest main-thread
    task from `start` on, in ms, and the page's own time."""
    patient(page)
    page.js("""
        if (!window.p2pLongTasks) {
            window.p2pLongTasks = [];
            window.p2pObserver = new PerformanceObserver((list) => {
                window.p2pLongTasks.push(...list.getEntries());
            });
            window.p2pObserver.observe({type: 'longtask', buffered: true});
        }
        document.getElementById('input').value = """ + make_text + ";")
    before = page.conversions()
    # Two frames: the field's new text is laid out before the clock starts.
    started = page.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
            const now = performance.now();
            """ + start + """
            done(now);
        })));""")
    page.wait_for(lambda: page.conversions() > before, "the answer shown", seconds=120, poll=0.1)
    page.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done)));""")
    tasks = page.js("""
        window.p2pLongTasks.push(...window.p2pObserver.takeRecords());
        return window.p2pLongTasks.filter((task) => task.startTime + task.duration >= arguments[0])
            .map((task) => task.duration);""", started)
    took = page.js("return Number(document.body.dataset.lastMilliseconds)")
    return max(tasks, default=0), took


def suite_responsive(options):
    for name, make_text in RESPONSIVE_INPUTS:
        def case(page, make_text=make_text):
            longest, took = longest_task(page, make_text,
                                         "document.getElementById('convert').click();")
            shown = page.js("return document.querySelectorAll('#results li').length")
            print(f"  longest main-thread task {longest:.0f} ms (limit {options.task_ms} ms); "
                  f"the page's time {took:.0f} ms; {shown} results listed")
            assert shown > 0, "no result listed"
            assert longest <= options.task_ms, \
                f"a main-thread task of {longest:.0f} ms while converting and showing"
        yield name, case

    def far_line(page):
        # Where the far line starts is found by walking a million line ends, in slices.
        text = "'12+\\n' + '\\n'.repeat(1e6) + '34*'"
        longest, _ = longest_task(page, text, "document.getElementById('convert').click();")
        assert longest <= options.task_ms, \
            f"a main-thread task of {longest:.0f} ms while converting and showing"
        far = 10 ** 6 + 2
        page.wait_for(lambda: "Line 1:" in page.find("#steps-caption").text, "line 1's steps")
        clicked = page.js("return performance.now()")
        page.find(f"#results li[data-line='{far}'] button").click()
        page.wait_for(lambda: f"Line {far}:" in page.find("#steps-caption").text,
                      f"line {far}'s steps", seconds=60)
        assert page.step_lines() == ["  3   3", "  4   3 4", "  *   *34"], page.step_lines()
        tasks = page.js("""
            window.p2pLongTasks.push(...window.p2pObserver.takeRecords());
            return window.p2pLongTasks.filter((task) => task.startTime + task.duration >= arguments[0])
                .map((task) => task.duration);""", clicked)
        print(f"  longest main-thread task after the click {max(tasks, default=0):.0f} ms")
        assert max(tasks, default=0) <= options.task_ms, \
            f"a main-thread task of {max(tasks):.0f} ms finding the line"
    yield "the steps of a line after 10^6 blank lines", far_line


def status(page):
    return page.js("return document.getElementById('status').textContent")


def converting(page):
    return status(page).startswith("Converting")


BIG_CONVERSION = "'1' + '2+'.repeat(5e6 - 1)"  # 5x10^6 operands: seconds of work


def start_big(page):
    """Starts converting 5x10^6 operands, the field laid out first; gives the time it started."""
    patient(page)
    page.js("document.getElementById('input').value = " + BIG_CONVERSION)
    said = page.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
            document.getElementById('convert').click();
            done(document.getElementById('status').textContent);
        })));""")
    started = time.monotonic()
    assert said.startswith("Converting"), f"the page says {said!r} as it starts converting"
    return started


def agree(page, text, seconds):
    """Waits until the results are those of `text`, which the field holds; gives the time."""
    want = [[1, "prefix", p2p_e2e.to_prefix(text.encode()).decode()]]
    started = time.monotonic()
    page.wait_for(lambda: not converting(page) and page.outcomes() == want,
                  f"the results of {text!r}", seconds=seconds, poll=0.05)
    took = time.monotonic() - started
    field = page.js("return document.getElementById('input').value")
    assert field == text, f"the field holds {field[:40]!r}, the results are of {text!r}"
    return took


def suite_cancel(options):
    # Each newer request is made only while the page still says it converts.
    still = "if (!document.getElementById('status').textContent.startsWith('Converting')) " \
            "return false;"

    def by_enter(page):
        assert page.js(still + "document.getElementById('input').value = '12+3*'; return true;"), \
            "the big conversion ended before the newer request"
        page.find("#input").send_keys(Keys.ENTER)

    def by_convert(page):
        assert page.js(still + "document.getElementById('input').value = '12+3*';"
                       "document.getElementById('convert').click(); return true;"), \
            "the big conversion ended before the newer request"

    def by_history(page):
        assert page.js(still + "[...document.querySelectorAll('#history button')]"
                       ".find((button) => button.textContent === '45-').click(); return true;"), \
            "the big conversion ended before the newer request"

    for how, newer, text in [("Enter", by_enter, "12+3*"), ("Convert", by_convert, "12+3*"),
                             ("an earlier expression", by_history, "45-")]:
        def case(page, newer=newer, text=text):
            page.convert("45-")  # the earlier expression
            before = page.conversions()
            # Workers ended are counted: the running conversion is given up by ending its worker.
            page.js("""
                window.p2pEnded = 0;
                if (!Worker.prototype.p2pTerminate) {
                    Worker.prototype.p2pTerminate = Worker.prototype.terminate;
                    Worker.prototype.terminate = function () {
                        window.p2pEnded += 1;
                        return this.p2pTerminate();
                    };
                }""")
            started = start_big(page)
            newer(page)
            asked = time.monotonic() - started
            took = agree(page, text, seconds=60)
            print(f"  asked {asked:.2f} s after the big conversion started, "
                  f"answered {took:.2f} s after that")
            assert page.js("return window.p2pEnded") == 1, \
                "the running conversion's worker was not ended for the newer request"
            assert page.conversions() == before + 1, "the given-up conversion was counted shown"
            fragment = page.js("return decodeURIComponent(location.hash)")
            assert fragment == "#text=" + text, f"the address holds {fragment!r}"
        yield f"by {how} while 5x10^6 operands convert", case

    def twice_at_once(page):
        # Two requests within the progress's delay: the first one's timer must not show the
        # progress once the second has answered. The check waits until the page's clock is past
        # the first timer's deadline (500 ms), twice over.
        page.convert("45-")
        clicked = page.js("document.getElementById('input').value = '12+';"
                          "document.getElementById('convert').click();"
                          "document.getElementById('input').value = '12+3*';"
                          "document.getElementById('convert').click();"
                          "return performance.now();")
        agree(page, "12+3*", seconds=WAIT_SECONDS)
        page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wait = () => (performance.now() - arguments[0] > 1000 ? done()
                                                                       : setTimeout(wait, 50));
            wait();""", clicked)
        assert page.js("return document.getElementById('progress').hidden"), \
            "the progress shows with no conversion running"
    yield "twice within the progress's delay, the progress gone after the answer", twice_at_once


def suite_nowasm(options):
    def case(page):
        for text in ["12+", "34*"]:
            before = page.conversions()
            page.js("document.getElementById('input').value = arguments[0]", text)
            page.find("#input").send_keys(Keys.ENTER)
            page.wait_for(lambda: page.conversions() > before, f"an answer to {text!r}")
            said = status(page)
            assert "WebAssembly" in said and not converting(page), f"the page says {said!r}"
            assert page.js("return document.getElementById('progress').hidden"), \
                "the progress sign still shows"
            assert page.outcomes() == [], "results listed without a converter"
        print(f"  the page says: {said}")
    yield "a plain word, no hang, later requests answered", case
suite_nowasm.flags = ["--js-flags=--jitless"]


def suite_memory(options):
    def case(page):
        patient(page)
        before = page.conversions()
        page.js("document.getElementById('input').value = " + BIG_CONVERSION + ";"
                "document.getElementById('convert').click();")
        page.wait_for(lambda: page.conversions() > before, "the answer to 5x10^6 operands",
                      seconds=60, poll=0.1)
        said = status(page)
        print(f"  the page says: {said}")
        assert said.startswith("postfix2prefix: out of memory: ") and "too large" in said, said
        assert page.outcomes() == [], "results listed for a text that ran out of memory"
        page.convert("12+3*")
        assert page.outcomes() == [[1, "prefix", "*+123"]], page.outcomes()
    yield "out of memory said, then a small expression converts", case
suite_memory.page = "postfix2prefix-small-memory.html"


LINK_TEXT = "12+3*\n9 8 -e\n1x\n"


def suite_link(options):
    def case(page):
        page.convert(LINK_TEXT)
        page.js("window.p2pCopied = null;"
                "navigator.clipboard.writeText = async (text) => { window.p2pCopied = text; };")
        page.find("#copy-link").click()
        link = page.wait_for(lambda: page.js("return window.p2pCopied"), "Copy link")
        assert link == page.driver.current_url, f"copied {link!r}, the address {page.driver.current_url!r}"
        assert link.startswith("file://"), link
        # Opened anew, in a browser of its own: the text converted, its first line's steps shown.
        fresh = Page(options.page)
        try:
            before = fresh.conversions()
            fresh.driver.get(link)
            fresh.wait_for(lambda: fresh.conversions() > before, "the linked text converted")
            field = fresh.js("return document.getElementById('input').value")
            assert field == LINK_TEXT, f"the field holds {field!r}"
            assert fresh.outcomes() == page.outcomes(), f"{fresh.outcomes()} != {page.outcomes()}"
            assert fresh.step_lines() == page.step_lines() and fresh.step_lines(), \
                "the steps of its first line are not shown"
        finally:
            fresh.close()
        # Each conversion updates it.
        page.convert("45-")
        assert page.js("return decodeURIComponent(location.hash)") == "#text=45-"
    yield "a link opened anew from disk", case


# Lines that a page building its view from markup, or a binding that loses an escape, would show
# otherwise than the program writes them.
ESCAPE_LINES = ["1\\2+", "12\x01+", "\x1f", "<b>1</b>", "1&amp;2+", "</textarea>", "12+"]


def suite_escape(options):
    def case(page):
        text = "\n".join(ESCAPE_LINES)
        page.convert(text)
        want_out = native(options.native, [], text.encode()).splitlines()
        got = page.outcomes()
        assert [o[2] for o in got if o[1] == "prefix"] == want_out, got
        for (line, kind, *rest), written in zip(got, ESCAPE_LINES):
            if kind != "failure":
                continue
            where = page.js("return document.querySelector(`#results li[data-line='${arguments[0]}']"
                            " .where`).textContent", line)
            shown = where.replace("\u23ce", "")
            assert shown == written, f"line {line}: {shown!r} shown, {written!r} written"
        assert page.find("#results-note").get_attribute("hidden") is not None
        history = page.js("return document.querySelector('#history button').textContent")
        assert history == text[:60] + ("\u2026" if len(text) > 60 else ""), repr(history)
        # One line alone: the status line says what the program writes of it.
        for written in ESCAPE_LINES[:-1]:
            page.convert(written)
            message = page.outcomes()[0][2]
            assert status(page) == f"Line 1: {message}", f"status {status(page)!r}"
            history = page.js("return document.querySelector('#history button').textContent")
            assert history == written, f"history {history!r}, written {written!r}"
    yield "backslash, control bytes and markup as written", case

    def carriage_return(page):
        # The field gives a lone carriage return as a line feed: two lines, where --batch sees
        # one line with a blank in it.
        page.convert("12+\r34*")
        assert page.js("return document.getElementById('input').value") == "12+\n34*"
        assert page.outcomes() == [[1, "prefix", "+12"], [2, "prefix", "*34"]], page.outcomes()
    yield "a lone carriage return ends a line", carriage_return


SUITES = {name[len("suite_"):]: function for name, function in globals().items()
          if name.startswith("suite_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--native", help="the native postfix2prefix")
    parser.add_argument("--axe", help="axe-core's axe.min.js")
    parser.add_argument("--out", default=".", help="where screenshots go")
    parser.add_argument("--large-seconds", type=float, default=20)
    parser.add_argument("--task-ms", type=float, default=250,
                        help="the longest main-thread task allowed")
    parser.add_argument("--case-seconds", type=float, help="each case's time limit")
    parser.add_argument("suites", nargs="+", choices=sorted(SUITES))
    options = parser.parse_args()

    def fresh(suite):
        # A suite may ask for a page of its own beside the page, or for flags of its own.
        path = os.path.join(os.path.dirname(options.page), getattr(SUITES[suite], "page", "")) \
            if hasattr(SUITES[suite], "page") else options.page
        return Page(path, flags=getattr(SUITES[suite], "flags", []))

    limit = options.case_seconds or max(CASE_SECONDS, options.large_seconds + 10)
    return run_suites(options.suites, lambda suite: SUITES[suite](options), fresh, limit)


def run_suites(suites, cases_of, fresh, limit, label=lambda suite: suite):
    """Runs the cases of each suite in `suites` (`cases_of(suite)` gives them as (name, case)
    pairs) on a page from `fresh(suite)`, each named in the log before it runs and held to `limit`
    seconds; after a failure the page, in a state nobody knows, is replaced. Exit status 1 if any
    failed."""
    failed = 0
    for suite in suites:
        page = fresh(suite)
        try:
            for name, case in cases_of(suite):
                print(f"{label(suite)}: {name}", flush=True)
                try:
                    with time_limit(limit, name):
                        case(page)
                except (AssertionError, CaseTimeout, Exception) as error:
                    failed += 1
                    print(f"  FAILED: {type(error).__name__}: {str(error)[:2000]}", flush=True)
                    page.close()
                    page = fresh(suite)
        finally:
            page.close()
    print("all passed" if not failed else f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
