#!/usr/bin/python3
"""The page in Chromium against the native filter, on one random expression.

p2p_gen writes one random expression of that many operands as the filter reads it (--batch) and
the exact output expected. The page (build/web/web/postfix2prefix.html, opened from disk in
headless Chromium through Selenium) is given the text in its field and asked to convert it by its
Convert button; the time runs from the click to the first frame after the result appears in the
results list (the worker started and ready beforehand, as it is once the page has loaded). The
native program converts the same file as a filter, from a file into a file. They run in turn,
A B A B; every output is checked after its run: the native one whole, the page's as far as it
shows it.

  page_bench.py --exe build/bench/app/postfix2prefix --gen build/bench/bench/p2p_gen
                --page build/web/web/postfix2prefix.html [--operands 1e7] [--runs 5]

Runs under the Python that has Selenium (/usr/bin/python3 on Debian).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]

# Clicks Convert with the field holding the text, and calls back with the milliseconds from the
# click to the first frame after the results list shows a result.
CONVERT = r"""
const done = arguments[arguments.length - 1];
const results = document.getElementById('results');
const input = document.getElementById('input');
input.value = window.p2pBenchText;
// The field's new text laid out before the clock starts.
requestAnimationFrame(() => requestAnimationFrame(() => {
    results.replaceChildren();
    const observer = new MutationObserver(() => {
        if (results.querySelector('output') === null) {
            return;
        }
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now() - started));
    });
    observer.observe(results, {childList: true, subtree: true, characterData: true});
    const started = performance.now();
    document.getElementById('convert').click();
}));
"""


def start_page(page):
    profile = tempfile.mkdtemp(prefix="p2p-page-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in CHROMIUM_FLAGS + [f"--user-data-dir={profile}", "--window-size=1280,800"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(600)
    driver.get("file://" + os.path.abspath(page))
    return driver, profile


def run_page(driver):
    milliseconds = driver.execute_async_script(CONVERT)
    shown = driver.execute_script(
        "return document.querySelector('#results output').textContent")
    return milliseconds / 1000, shown


def run_native(exe, input_path, output_path):
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        started = time.perf_counter()
        subprocess.run([exe, "--batch"], stdin=stdin, stdout=stdout, check=True, timeout=600)
        return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the native postfix2prefix")
    parser.add_argument("--gen", required=True, help="p2p_gen")
    parser.add_argument("--page", required=True, help="postfix2prefix.html")
    parser.add_argument("--operands", default="1e7")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seed", default="1")
    options = parser.parse_args()
    operands = int(float(options.operands))
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=folder, prefix="p2p-page-bench-") as work:
        input_path = os.path.join(work, "input")
        expected_path = os.path.join(work, "expected")
        subprocess.run([options.gen, "random", str(operands), options.seed, input_path,
                        expected_path, "--batch"], check=True)
        with open(input_path, encoding="ascii") as file:
            text = file.read().rstrip("\n")
        with open(expected_path, "rb") as file:
            expected = file.read()
        driver, profile = start_page(options.page)
        try:
            driver.execute_script("window.p2pBenchText = arguments[0]", text)
            # Once untimed: the worker has started, and each program has run once.
            run_page(driver)
            run_native(options.exe, input_path, os.path.join(work, "output"))
            page_times, native_times = [], []
            for _ in range(options.runs):
                seconds, shown = run_page(driver)  # A
                if len(shown) < min(1000, len(expected) - 1) or \
                        not expected.startswith(shown.encode("ascii")):
                    sys.exit(f"page: wrong result shown: {shown[:60]}...")
                page_times.append(seconds)
                output = os.path.join(work, "output")
                native_times.append(run_native(options.exe, input_path, output))  # B
                with open(output, "rb") as file:
                    if file.read() != expected:
                        sys.exit("native: wrong output")
                os.remove(output)
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
    print(f"{'operands':>10} {'program':<8} {'median s':>9} {'best s':>8}")
    for name, times in (("page", page_times), ("native", native_times)):
        print(f"{operands:>10} {name:<8} {statistics.median(times):9.3f} {min(times):8.3f}")
    ratio = statistics.median(page_times) / statistics.median(native_times)
    print(f"{'':>10} page/native, medians: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
