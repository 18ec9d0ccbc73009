#!/usr/bin/env python3
"""End-to-end tests of the built postfix2prefix: bytes in on standard input, bytes compared on
standard output, the exit status, and an empty standard error.

  e2e_test.py --exe PATH [--wrapper CMD] [--route TEXT] [--windows] [--driver PATH] [--slow F]
              SUITE...

SUITE is one or more of: table (the console sessions of tests/data/sessions.tsv, and the
command-line options), batch (the filter's runs of tests/data/batch.tsv, long lines, the views,
a pipe answered line by line, bounded memory), pipe (a conversation through an open pipe, line by
line), streams (standard input that cannot be read, or is not ready, standard output that cannot
be written, and the rest of a file left for its next reader), terminal
(typing at a pseudo-terminal: Linux only; and where the line editor does not apply, plain
reading byte for byte), editor (the line editor at a terminal of tmux's: Linux builds with
libedit only), console (typing at a Windows console through
--driver: Windows only), bytes (every byte value inside an expression and as the answer), deep
(trees a million operators deep: chains and spines), hostile (huge lines, empty input, endless
input into a full device or a closed pipe, exhausted memory unless --sanitized: Linux only), sweep
(a short session under every address-space limit a page apart: Linux only, not --sanitized),
errors (each message of the filter on standard error is one write, traced by strace: Linux
only), huge (chains of ten million operators), trees (the sessions of the table that make nodes, and the drawings and steps of
small trees), leaks (a deep tree and a mixed session; these two are meant to run under valgrind
through --wrapper), reserve (address space against resident memory with a ten-million-operator chain
alive, and a chain under `ulimit -v`: Linux only, skipped when --sanitized), memory32 (chains
that fit a 32-bit address space and one that exhausts it: 32-bit builds only). --windows
expects what a Windows build does: every line end written as CR LF, input read in text mode,
where byte 0x1A (Ctrl+Z) ends it, and /? taken as help. --route says how the wrapper runs the
program here, and is printed before the cases. --slow multiplies every time limit, each of
which holds for one run of the program. Prints each case's name before it runs and its outcome
after; at the end each failure's line again and a closing 'N passed, N failed' line that
names the run nearest its time limit (and counts the runs made again where Wine ran nothing);
where every suite asked for raised Skip (it cannot run here), prints why and exits with 77,
which ctest reports as skipped. Where the environment variable P2P_CI is set, a suite that
raised Skip fails the run instead, with its reason.
"""
import argparse
import fcntl
import os
import platform
import pty
import re
import resource
import select
import shutil
import signal
import shlex
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata

sys.dont_write_bytecode = True  # tests run in the source tree: leave no __pycache__ there
from p2p_e2e import (AGAIN, PROMPT, PROMPT_UTF8, SESSION_SECONDS, SHOWN_LIMIT,
                     STATUS_LINES_FAILED, STATUS_USAGE, SYNTAX, UNKNOWN, Runner, drawing,
                     kill_group, load_batch, load_sessions, project_version, show, steps,
                     to_prefix)

# Every set of what may be shown besides the results.
VIEW_SETS = ([], ["--tree"], ["--steps"], ["--tree", "--steps"])


# The exit status that ctest reports as a skipped test.
SKIPPED = 77


class Skip(Exception):
    """Raised by a suite that cannot run here; its message says why."""


def option_cases(windows):
    """The command lines the program answers without a session, as (arguments, status, standard
    output: bytes or a check, standard error)."""
    def is_help(out):
        # The usage line first, then every exit status on a line of its own.
        return (out.startswith(b"Usage: postfix2prefix [OPTION]") and PROMPT not in out and
                all(re.search(rb"^  %d +\w" % status, out, re.MULTILINE)
                    for status in (0, 1, 2, STATUS_LINES_FAILED, STATUS_USAGE)))

    def unknown(argument, shown=None):
        return (b"postfix2prefix: unknown argument '" + (shown or argument.encode()) +
                b"'; see 'postfix2prefix --help'\n")

    version = b"postfix2prefix " + project_version() + b"\n"
    return [
        (["--help"], 0, is_help, b""),
        (["-h"], 0, is_help, b""),
        (["--help", "--version"], 0, is_help, b""),
        (["/?"], 0, is_help, b"") if windows else (["/?"], STATUS_USAGE, b"", unknown("/?")),
        (["--version"], 0, version, b""),
        (["--version", "-h"], 0, version, b""),
        (["x"], STATUS_USAGE, b"", unknown("x")),
        (["5e"], STATUS_USAGE, b"", unknown("5e")),
        (["--helpx"], STATUS_USAGE, b"", unknown("--helpx")),
        (["-"], STATUS_USAGE, b"", unknown("-")),
        (["--help", "x"], STATUS_USAGE, b"", unknown("x")),
        (["--version", "-v", "-V"], STATUS_USAGE, b"", unknown("-v")),
        (["--tree", "x"], STATUS_USAGE, b"", unknown("x")),
        (["--batch", "x"], STATUS_USAGE, b"", unknown("x")),
        (["-bt"], STATUS_USAGE, b"", unknown("-bt")),
        (["--batch", "--help"], 0, is_help, b""),
        (["-ts"], STATUS_USAGE, b"", unknown("-ts")),
        (["--", "--help"], STATUS_USAGE, b"", unknown("--help")),
        (["--help", "--"], 0, is_help, b""),
        (["--", "x"], STATUS_USAGE, b"", unknown("x")),
        (["--", "--"], STATUS_USAGE, b"", unknown("--")),
        # Nothing typed as an argument acts on the terminal: control characters, line ends and
        # bytes that are not UTF-8 are shown as escapes, as are quotes and backslashes.
        (["\x1b[2J"], STATUS_USAGE, b"", unknown("", rb"\x1b[2J")),
        (["a\nb\tc\r"], STATUS_USAGE, b"", unknown("", rb"a\nb\tc\r")),
        (["it's\\"], STATUS_USAGE, b"", unknown("", rb"it\'s\\")),
        # Every character of an argument arrives, on Windows too, where the command line is
        # UTF-16: into a pipe it is written in UTF-8, character by character; a character that
        # reorders the text around it, or a control character, is escaped by its code.
        (["caf\u00e9"], STATUS_USAGE, b"", unknown("caf\u00e9")),
        (["\u4f60\u597d"], STATUS_USAGE, b"", unknown("\u4f60\u597d")),
        (["\U0001f600"], STATUS_USAGE, b"", unknown("\U0001f600")),
        (["\u202eevil"], STATUS_USAGE, b"", unknown("", rb"\u202eevil")),
        (["\u0085\u009b"], STATUS_USAGE, b"", unknown("", rb"\u0085\u009b")),
        # Characters that show nothing are shown by their code: a zero-width space, a soft
        # hyphen, a byte-order mark.
        (["a\u200bb"], STATUS_USAGE, b"", unknown("", rb"a\u200bb")),
        (["\u00ad\ufeff"], STATUS_USAGE, b"", unknown("", rb"\u00ad\ufeff")),
    ] + ([] if windows else [
        # Bytes that are not UTF-8, which only a Linux command line holds, are escaped byte by byte.
        ([os.fsdecode(b"\xff\xc2\x9b\xc3\xa9")], STATUS_USAGE, b"",
         unknown("", b"\\xff\\u009b\xc3\xa9")),
    ])


def suite_table(runner, options):
    for name, stdin_bytes, output in load_sessions():
        runner.expect_session(name, stdin_bytes, output)
        # The steps shown change nothing else: between their lines, the same results and
        # messages, and the same status.
        runner.expect_session(f"--steps: {name}", stdin_bytes, output, args=["--steps"],
                              steps_shown=True)
    if options.windows:
        # Input is read in text mode, where byte 0x1A ends it: what lets Ctrl+Z end the input
        # at a console does the same from a pipe.
        runner.expect_session("byte 0x1a ends the input inside an expression",
                              b"12\x1a+e\nn\n", SYNTAX + AGAIN)
        runner.expect_session("byte 0x1a ends the input after an operator", b"12+\x1ay\n12-e\n",
                              b"+12\n" + AGAIN)
        runner.expect_session("byte 0x1a as the answer ends the program", b"12+e\n\x1ay\n34-e\n",
                              b"+12\n" + AGAIN)
    # What the data file cannot say: the program is started with arguments. A Windows
    # executable also takes /? for help.
    # Wine reads a program's arguments in the character set of the locale it runs under.
    utf8 = dict(os.environ, LC_ALL="C.UTF-8")
    for args, status, stdout, stderr in option_cases(options.windows):
        runner.expect_command(f"arguments {args!r}", args, status, stdout, stderr, env=utf8)
    # "--" alone ends the options: the session runs as without it.
    runner.expect_session("arguments --: the session runs", b"12+e\nn\n", b"+12\n" + AGAIN,
                          args=["--"])
    for name, args, stdin, output in view_cases():
        runner.expect_session(name, stdin, output, args=args, seconds=DEEP_SECONDS)


def builds_tree(stdin):
    """Whether a session's input makes a node: an operator with two operands before it in the
    same expression. An error ends the expression; blanks are skipped."""
    operands = 0
    for byte in stdin:
        char = bytes([byte])
        if char.isdigit():
            operands += 1
        elif char in b"+-*/":
            if operands >= 2:
                return True
            operands = 0
        elif char not in b" \t\n\v\f\r":
            operands = 0
    return False


def suite_trees(runner, options):
    """What the leak check needs of the table: each way a tree is made, shared (the drawings and
    steps copy subtrees), printed and freed, or dropped by an error or the end of input. Sessions
    that make no node, and the command-line cases, which read no input, are left to the table."""
    for name, stdin_bytes, output in load_sessions():
        if builds_tree(stdin_bytes):
            runner.expect_session(name, stdin_bytes, output)
    for name, args, stdin, output in view_cases():
        if len(stdin) <= 1000:  # the long chain is the leaks suite's
            runner.expect_session(name, stdin, output, args=args, seconds=DEEP_SECONDS)


def view_cases():
    """Sessions with the tree drawn or the steps shown, as (name, arguments, input, output after
    the prompt). Into a pipe, drawings are plain ASCII."""
    cases = []
    for shape, postfix in (("a left chain", b"12+3+4+"), ("a right chain", b"1234+++"),
                           ("a tree nested on both sides", b"12-34-/")):
        cases.append((f"--tree draws {shape}", ["--tree"], postfix + b"e\nn\n",
                      to_prefix(postfix) + b"\n" + drawing(postfix) + AGAIN))
    # A tree of one node is its result line: a lone digit is not drawn again.
    cases.append(("--tree leaves a lone digit as its result line", ["--tree"], b"5e\nn\n",
                  b"5\n\n" + AGAIN))
    cases += [
        ("--steps shows the stack after each character", ["-s"], b"12+3*e\nn\n",
         steps(b"12+3*") + b"*+123\n" + AGAIN),
        ("--steps shows an error at its character, then the message", ["--steps"],
         b"12+x3*e\ny\n1+e\ny\n12e\nn\n",
         steps(b"12+x") + UNKNOWN + AGAIN + steps(b"1+") + SYNTAX + AGAIN + steps(b"12") +
         SYNTAX + AGAIN),
        ("-t and -s together", ["-t", "-s"], b"12+3*e\nn\n",
         steps(b"12+3*") + b"*+123\n" + drawing(b"12+3*") + AGAIN),
    ]
    # At the limits: 99 nodes and characters are shown whole, 101 stop after the hundredth.
    for n in (49, 50):
        chain = b"1" + b"2+" * n
        cases.append((f"--tree --steps on a chain of {2 * n + 1} nodes", ["-t", "-s"],
                      chain + b"e\nn\n",
                      steps(chain) + to_prefix(chain) + b"\n" + drawing(chain) + AGAIN))
    # Past the limits, both say where they stopped, and the conversion goes on at full speed.
    n = 500_000
    chain = b"1" + b"2+" * n
    cases.append((f"--tree --steps on a chain of {n} operators stop at {SHOWN_LIMIT}",
                  ["--tree", "--steps"], chain + b"e\nn\n",
                  steps(chain) + b"+" * n + b"1" + b"2" * n + b"\n" + drawing(chain) + AGAIN))
    return cases


def batch_message(line, message):
    return b"postfix2prefix: line %d: %s" % (line, message)


def batch_cases():
    """Cases of the filter that the table cannot hold, as (name, arguments, standard input,
    standard output, standard error, status): very long lines, and the tree and the steps."""
    n = 1_000_000
    chain = b"1" + b"2+" * n
    right = b"1" * (n + 1) + b"+" * n
    chain_prefix = b"+" * n + b"1" + b"2" * n + b"\n"
    cases = [
        (f"a line of {2 * n + 1} characters between short ones", [], b"12+\n" + chain +
         b"\n34-e\n", b"+12\n" + chain_prefix + b"-34\n", b"", 0),
        (f"a right-deep line of {n} operators, last and without a line end", [], b"5\n" + right,
         b"5\n" + b"+1" * n + b"1\n", b"", 0),
        (f"a line of {n} operators that fails at its end", [], chain + b"+\n12+\n", b"+12\n",
         batch_message(1, SYNTAX), STATUS_LINES_FAILED),
        ("--tree draws each converted line, a lone digit only as its result",
         ["--batch", "--tree"], b"12+3*\n5e\n1x\n",
         b"*+123\n" + drawing(b"12+3*") + b"5\n", batch_message(3, UNKNOWN),
         STATUS_LINES_FAILED),
        ("--steps shows each line's characters, a failure at its character", ["-b", "-s"],
         b"12+3*\n1 2 + x 3\n", steps(b"12+3*") + b"*+123\n" + steps(b"12+x"),
         batch_message(2, UNKNOWN), STATUS_LINES_FAILED),
        ("--steps stop per line after the limit", ["-b", "-s"], chain + b"\n12+\n",
         steps(chain) + chain_prefix + steps(b"12+") + b"+12\n", b"", 0),
    ]
    return cases


def suite_batch(runner, options):
    """The filter: the runs of tests/data/batch.tsv, with -b and --batch alike, then long lines,
    the views, an answer to each line while the input is open, a failed write, and memory that
    stays bounded over many lines."""
    cases = [(name, ["--batch" if i % 2 else "-b"], stdin, stdout, stderr, status)
             for i, (name, stdin, stdout, stderr, status) in enumerate(load_batch())]
    for name, args, stdin, stdout, stderr, status in cases + batch_cases():
        runner.begin(f"batch: {name}")
        try:
            done = runner.run(stdin, DEEP_SECONDS, ["--batch"] if not args else args)
        except subprocess.TimeoutExpired:
            runner.check(f"batch: {name}", False, f"no end within {DEEP_SECONDS * runner.slow:g} s")
            continue
        problems = []
        if done.stdout != runner.expected(stdout):
            problems.append(f"stdout {show(done.stdout)} != {show(runner.expected(stdout))}")
        if done.stderr != runner.expected(stderr):
            problems.append(f"stderr {show(done.stderr)} != {show(runner.expected(stderr))}")
        if done.returncode != status:
            problems.append(f"status {done.returncode}, not {status}")
        runner.check(f"batch: {name}", not problems, "; ".join(problems))
    batch_conversation(runner)
    with open("/dev/full", "wb") as full:
        expect_failure(runner, "batch: output to a full device names the reason, status 1", b"",
                       WRITE_FAILED + b"No space left on device\n", stdin=b"12+\n1x\n",
                       args=["--batch"], stdout=full)
    if options.windows:
        return
    if options.sanitized:
        # AddressSanitizer holds freed memory in quarantine, up to hundreds of megabytes.
        print("skip  batch: memory stays bounded: sanitizers hold freed memory back")
        return
    # Ten thousand lines of a hundred operators each, 2 MB of input: what one line leaves behind
    # is freed before the next, so the peak stays near the program's fixed size.
    line = b"1" + b"2+" * 100 + b"\n"
    count = 10_000
    runner.begin("batch: memory stays bounded over many lines")
    status, out, err, peak_kb = run_measured(runner, [line * count], seconds=20,
                                             args=["--batch"])
    print(f"      peak resident memory over {count} lines: {peak_kb} KiB")
    limit_kb = 12 * 1024
    runner.check("batch: memory stays bounded over many lines",
                 status == 0 and out == (b"+" * 100 + b"1" + b"2" * 100 + b"\n") * count
                 and not err and peak_kb < limit_kb,
                 f"status {status}, stdout {show(out)}, stderr {show(err)}, peak {peak_kb} KiB")


# Conversations with the filter through two open pipes, as (name, arguments, each write with the
# answer expected for it, the status and standard error once its input closes). Every answer must
# come before the next write: the filter flushes its answers before any read that may wait, even
# when the same write brought the start of the next line.
FILTER_CONVERSATIONS = [
    ("a pipe gets each answer while the input is open", ["--batch"],
     [(b"12+3*\n", b"*+123\n"), (b"5\n", b"5\n"), (b"12+e\n", b"+12\n"), (b"1x\n", b"")],
     STATUS_LINES_FAILED, batch_message(4, UNKNOWN)),
    ("a line and the start of the next in one write", ["--batch"],
     [(b"12+\n34", b"+12\n"), (b"-\n", b"-34\n")], 0, b""),
    ("a line ended by CR LF, a blank line and the start of the next in one write", ["--batch"],
     [(b"12+\r\n\r\n 4", b"+12\n"), (b"5*\n", b"*45\n")], 0, b""),
    ("a line and a blank in one write", ["--batch"], [(b"12+\n ", b"+12\n"), (b"7\n", b"7\n")],
     0, b""),
    ("-b -t: a line and the start of the next in one write, each answer drawn", ["-b", "-t"],
     [(b"12+\n34", b"+12\n" + drawing(b"12+")), (b"-\n", b"-34\n" + drawing(b"34-"))], 0, b""),
]


def batch_conversation(runner):
    """The filter on the far side of two open pipes answers each line before it reads on, its
    failures too, and ends with the status of what it saw when its input closes."""
    for name, args, exchanges, status, stderr in FILTER_CONVERSATIONS:
        name = f"batch: {name}"
        runner.begin(name)
        conversation = Conversation(runner.command + args, SESSION_SECONDS * runner.slow)
        problem = ""
        try:
            for data, answer in exchanges:
                conversation.send(data)
                good, got = conversation.read_exactly(runner.expected(answer))
                if not good:
                    problem = f"after {data!r} waited for {show(answer)}, got {show(got)}"
                    break
            if not problem:
                conversation.proc.stdin.close()
                ended = conversation.proc.wait(timeout=SESSION_SECONDS * runner.slow)
                rest = conversation.buffer + conversation.proc.stdout.read()
                err = conversation.proc.stderr.read()
                if ended != status or rest or err != runner.expected(stderr):
                    problem = f"status {ended}, more output {show(rest)}, stderr {show(err)}"
        except (subprocess.TimeoutExpired, BrokenPipeError):
            problem = "did not end"
        finally:
            kill_group(conversation.proc)
        runner.check(name, not problem, problem)


class Conversation:
    """The program on the far side of two open pipes, or of `stdin` and a pipe; each read waits
    at most `seconds`."""

    def __init__(self, command, seconds, stdin=subprocess.PIPE):
        self.proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.seconds = seconds
        self.buffer = b""

    def read_exactly(self, want):
        deadline = time.monotonic() + self.seconds
        fd = self.proc.stdout.fileno()
        while len(self.buffer) < len(want):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False, self.buffer
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.buffer += chunk
        got, self.buffer = self.buffer[:len(want)], self.buffer[len(want):]
        return got == want, got

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()


def suite_pipe(runner, options):
    runner.begin("pipe conversation answers each line while the input is open")
    conversation = Conversation(runner.command, SESSION_SECONDS * runner.slow)
    steps = [
        (None, PROMPT),
        (b"12+3*e\n", b"*+123\n" + AGAIN),
        (b"y\n", b""),
        (b"5", b""),
        (b"e\n", b"5\n\n" + AGAIN),
        (b"Y\n1x2\n", UNKNOWN + AGAIN),
        (b"y\n12\n", b""),
        (b"+e\n", b"+12\n" + AGAIN),
    ]
    ok = True
    for i, (line, answer) in enumerate(steps):
        if line is not None:
            conversation.send(line)
        if answer:
            good, got = conversation.read_exactly(runner.expected(answer))
            if not good:
                runner.check(f"pipe conversation, step {i}", False,
                             f"waited for {show(runner.expected(answer))}, got {show(got)}")
                ok = False
                break
    if ok:
        runner.check("pipe conversation answers each line while the input is open", True)
    runner.begin("pipe conversation ends on n")
    try:
        conversation.send(b"n\n")
        conversation.proc.stdin.close()
        status = conversation.proc.wait(timeout=SESSION_SECONDS * runner.slow)
        rest = conversation.proc.stdout.read()
        err = conversation.proc.stderr.read()
        runner.check("pipe conversation ends on n", status == 0 and not rest and not err,
                     f"status {status}, more output {show(rest)}, stderr {show(err)}")
    except (subprocess.TimeoutExpired, BrokenPipeError):
        runner.check("pipe conversation ends on n", False, "did not end")
    finally:
        kill_group(conversation.proc)


class Terminal:
    """The program on a pseudo-terminal, as a person at a terminal meets it: what is typed is
    echoed by the terminal, and every line end the program writes arrives as CR LF. `transcript`
    is everything the terminal received; each wait for more lasts at most `seconds`."""

    def __init__(self, command, environment, seconds):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                     env=environment, start_new_session=True)
        os.close(slave)
        self.seconds = seconds
        self.transcript = b""

    def read_until(self, size):
        """Reads until the transcript holds `size` bytes, the terminal closes, or time is up."""
        deadline = time.monotonic() + self.seconds
        while len(self.transcript) < size:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # every process holding the terminal has gone
                return
            if not chunk:
                return
            self.transcript += chunk

    def drain_until_exit(self):
        """Reads whatever the terminal shows until the program ends, for at most `seconds`;
        returns its exit status, or a text saying it did not end."""
        deadline = time.monotonic() + self.seconds
        while self.proc.poll() is None and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    self.transcript += os.read(self.master, 4096)
                except OSError:  # every process holding the terminal has gone
                    break
        try:
            return self.proc.wait(timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            return "none: it did not end"

    def close(self):
        kill_group(self.proc)
        os.close(self.master)


def on_terminal(text):
    return text.replace(b"\n", b"\r\n")


# A session typed at a terminal, line by line, as (what is typed, what the terminal shows for
# it: the echo, then the program's answer). Ctrl+D at the start of a line ends the input.
TYPED_UNTIL_CTRL_D_IN_AN_EXPRESSION = [
    (b"12+3*e\n", b"12+3*e\n*+123\n" + AGAIN),
    (b"y\n", b"y\n"),
    (b"5e\n", b"5e\n5\n\n" + AGAIN),
    (b"Y\n", b"Y\n"),
    (b"1x2+e\n", b"1x2+e\n" + UNKNOWN + AGAIN),
    (b"y\n", b"y\n"),
    (b"1+e\n", b"1+e\n" + SYNTAX + AGAIN),
    (b"y\n", b"y\n"),
    (b"12\n+\n", b"12\n+\n"),
    (b"\x04", b"+12\n" + AGAIN),
]
TYPED_UNTIL_CTRL_D_AT_THE_QUESTION = [
    (b"1 2 - e\n", b"1 2 - e\n-12\n" + AGAIN),
    (b"\x04", b""),
]


def suite_terminal(runner, options):
    """The program on a pseudo-terminal: the prompt in the terminal's character set, typing,
    and Ctrl+D. Linux only."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    utf8 = dict(base, LANG="C.UTF-8")
    plain = dict(base, LC_ALL="C")
    # Locales that no system installs: their names alone say what the terminal shows, a
    # modifier after the code set included, and LC_ALL before LC_CTYPE and LANG.
    uninstalled = dict(base, LANG="xx_XX.utf8", LC_CTYPE="xx_XX.UTF-8")
    modifier = dict(base, LANG="xx_XX.UTF-8@euro")
    gbk_first = dict(base, LC_ALL="xx_XX.GBK", LC_CTYPE="xx_XX.UTF-8", LANG="C.UTF-8")
    boxes = "\n".join(["*+123", "*", "\u251c\u2500\u2500 +", "\u2502   \u251c\u2500\u2500 1",
                       "\u2502   \u2514\u2500\u2500 2", "\u2514\u2500\u2500 3", ""])
    tree_typed = [(b"12+3*e\n", b"12+3*e\n" + boxes.encode() + AGAIN), (b"n\n", b"n\n")]
    # Ctrl+D in the middle of a line hands over what is typed, and the cursor stays after it:
    # the steps start on a line of their own, and only then. A refused byte shows escaped.
    steps_typed = [(b"12+\x04", b"12+\n" + steps(b"12+")),
                   (b"3*e\n", b"3*e\n" + steps(b"12+3*")[len(steps(b"12+")):] + b"*+123\n" + AGAIN),
                   (b"y 5\x04", b"y 5\n  5   5\n"),
                   (b"e y 1\x1b\n", b"e y 1^[\n5\n\n" + AGAIN + steps(b"1\x1b") + UNKNOWN + AGAIN),
                   # Of a character of two bytes, the conversion reads and refuses the first.
                   (b"y \xc3\xa9\n", b"y \xc3\xa9\n  \\xc3\n" + UNKNOWN + AGAIN),
                   (b"n\n", b"n\n")]
    for name, environment, prompt, typed, *args in (
            ("UTF-8 terminal: the prompt in UTF-8, Ctrl+D ends an expression", utf8,
             PROMPT_UTF8, TYPED_UNTIL_CTRL_D_IN_AN_EXPRESSION),
            ("UTF-8 terminal, its locale not installed: the prompt in UTF-8", uninstalled,
             PROMPT_UTF8, TYPED_UNTIL_CTRL_D_AT_THE_QUESTION),
            ("UTF-8 terminal, a modifier after the code set: the prompt in UTF-8", modifier,
             PROMPT_UTF8, TYPED_UNTIL_CTRL_D_AT_THE_QUESTION),
            ("LC_ALL names GBK over a UTF-8 LC_CTYPE and LANG: the prompt in GBK", gbk_first,
             PROMPT, TYPED_UNTIL_CTRL_D_AT_THE_QUESTION),
            ("UTF-8 terminal: --tree draws with box-drawing characters", utf8, PROMPT_UTF8,
             tree_typed, "--tree"),
            ("UTF-8 terminal: --steps after Ctrl+D in the middle of a line start a line",
             utf8, PROMPT_UTF8, steps_typed, "--steps"),
            ("C-locale terminal: --steps after Ctrl+D in the middle of a line start a line",
             plain, PROMPT, steps_typed, "-s"),
            ("UTF-8 terminal: Ctrl+D at the question ends the program", utf8, PROMPT_UTF8,
             TYPED_UNTIL_CTRL_D_AT_THE_QUESTION),
            ("C-locale terminal: the prompt in GBK, Ctrl+D ends an expression", plain, PROMPT,
             TYPED_UNTIL_CTRL_D_IN_AN_EXPRESSION),
            ("C-locale terminal: Ctrl+D at the question ends the program", plain, PROMPT,
             TYPED_UNTIL_CTRL_D_AT_THE_QUESTION)):
        runner.begin(name)
        terminal = Terminal(runner.command + args, environment, SESSION_SECONDS * runner.slow)
        try:
            want = prompt
            terminal.read_until(len(want))
            problem = ""
            for keys, shown in [(b"", b"")] + typed:
                os.write(terminal.master, keys)
                want += on_terminal(shown)
                terminal.read_until(len(want))
                if terminal.transcript != want:
                    problem = (f"after typing {keys!r} the terminal shows "
                               f"{show(terminal.transcript[-120:])}, not {show(want[-120:])}")
                    break
            if not problem:
                try:
                    status = terminal.proc.wait(timeout=SESSION_SECONDS * runner.slow)
                    terminal.read_until(len(want) + 1)  # nothing more may come
                    if status != 0 or terminal.transcript != want:
                        problem = f"status {status}, then {show(terminal.transcript[len(want):])}"
                except subprocess.TimeoutExpired:
                    problem = "the program did not end"
            runner.check(name, not problem, problem)
        finally:
            terminal.close()
    # An unknown argument said on the terminal: in its own characters where the terminal shows
    # UTF-8, escaped by character where it does not.
    argument = "caf\u00e9\u4f60\u597d"
    for name, environment, shown in (
            ("UTF-8 terminal: an unknown argument in its own characters", utf8,
             argument.encode()),
            ("C-locale terminal: an unknown argument's characters beyond ASCII escaped", plain,
             rb"caf\u00e9\u4f60\u597d")):
        runner.begin(name)
        terminal = Terminal(runner.command + [argument], environment,
                            SESSION_SECONDS * runner.slow)
        try:
            want = on_terminal(b"postfix2prefix: unknown argument '" + shown +
                               b"'; see 'postfix2prefix --help'\n")
            terminal.read_until(len(want))
            terminal.read_until(len(want) + 1)  # nothing more may come
            try:
                status = terminal.proc.wait(timeout=SESSION_SECONDS * runner.slow)
            except subprocess.TimeoutExpired:
                status = "none: it did not end"
            runner.check(name, status == STATUS_USAGE and terminal.transcript == want,
                         f"status {status}, the terminal shows {show(terminal.transcript)}")
        finally:
            terminal.close()
    plain_reading(runner)
    # Into a pipe, the locale changes nothing.
    runner.begin("UTF-8 locale, output to a pipe: the GBK prompt")
    try:
        done = runner.run(b"12+e\nn\n", SESSION_SECONDS, env=utf8)
        runner.check("UTF-8 locale, output to a pipe: the GBK prompt",
                     done.stdout == PROMPT + b"+12\n" + AGAIN and done.returncode == 0,
                     f"status {done.returncode}, stdout {show(done.stdout)}")
    except subprocess.TimeoutExpired:
        runner.check("UTF-8 locale, output to a pipe: the GBK prompt", False, "did not end")


class Screen:
    """The program at a terminal of tmux's, keys sent as a person types them and the screen read
    back: a tmux server of its own on a socket named for this process and the case, ended with
    the case."""

    started = 0

    def __init__(self, command, environment, seconds, width=80, height=24):
        Screen.started += 1
        socket = f"p2p-e2e-{os.getpid()}-{Screen.started}"
        self.tmux = ["tmux", "-L", socket, "-f", "/dev/null", "-u"]
        self.seconds = seconds
        self.tty = None
        shell = 'env -i "$@"; echo "exit $?"; sleep 600'
        inner = ["sh", "-c", shell, "sh"] + [f"{key}={value}" for key, value in
                                             environment.items()] + command
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(width), "-y", str(height),
                                    shlex.join(inner)],
                       env=dict(os.environ, LANG="C.UTF-8"), check=True, timeout=seconds)

    def lines(self):
        """The screen's lines, each without the blanks at its end, without the empty lines after
        the last that holds anything."""
        shown = subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                               timeout=self.seconds, check=True).stdout.decode("utf-8")
        lines = [line.rstrip() for line in shown.split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def editing(self):
        """Waits until the terminal is in the editor's hands (not in canonical mode), as a person
        sees the cursor wait; False if it is not within the time limit. Keys typed while the
        program writes, between two lines, would be echoed by the terminal itself."""
        if self.tty is None:
            self.tty = subprocess.run(self.tmux + ["display-message", "-p", "#{pane_tty}"],
                                      capture_output=True, timeout=self.seconds,
                                      check=True).stdout.decode().strip()
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + self.seconds
            while termios.tcgetattr(fd)[3] & termios.ICANON:
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.01)
            return True
        finally:
            os.close(fd)

    def keys(self, *keys):
        """Sends keys, each once the editor waits for it: a tmux key name in angle brackets
        ("<Left>"), anything else as typed."""
        for key in keys:
            if not self.editing():
                return
            if key.startswith("<") and key.endswith(">"):
                subprocess.run(self.tmux + ["send-keys", key[1:-1]], check=True,
                               timeout=self.seconds)
            else:
                subprocess.run(self.tmux + ["send-keys", "-l", "--", key], check=True,
                               timeout=self.seconds)

    def wait_for(self, want):
        """Waits until the screen shows the lines `want`; returns what it shows then, or last."""
        deadline = time.monotonic() + self.seconds
        while True:
            shown = self.lines()
            if shown == want or time.monotonic() > deadline:
                return shown
            time.sleep(0.05)

    def resize(self, width):
        """Makes the window `width` columns wide and waits until its terminal is that wide: from
        then on the program has been sent SIGWINCH, and sees it before it reads another key.
        False if the terminal is not that wide within the time limit."""
        subprocess.run(self.tmux + ["resize-window", "-x", str(width)], check=True,
                       timeout=self.seconds)
        self.editing()  # finds the terminal's name
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + self.seconds
            while True:
                size = fcntl.ioctl(fd, termios.TIOCGWINSZ, struct.pack("HHHH", 0, 0, 0, 0))
                if struct.unpack("HHHH", size)[1] == width:
                    return True
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.01)
        finally:
            os.close(fd)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=self.seconds)


PROMPT_SHOWN = PROMPT_UTF8.decode("utf-8")

# A session at the line editor, as (what it checks, keys typed, the lines the screen then adds).
EDITED_SESSION = [
    ("Home and End on the prompt's line, Left and Backspace, then Enter",
     ["2+3x*e", "<Home>", "1", "<End>", "<Left>", "<Left>", "<BSpace>", "<Enter>"],
     [PROMPT_SHOWN + "12+3*e", "*+123", "Try again?(y/n)"]),
    ("the answer, then Up recalls the expression, edited at its end",
     ["y", "<Enter>", "<Up>", "<BSpace>", "7-e", "<Enter>"],
     ["y", "12+3*7-e", "-*+1237", "Try again?(y/n)"]),
    ("Up, then Home, Delete and End on a recalled line",
     ["y", "<Enter>", "<Up>", "<Home>", "<Delete>", "5", "<End>", "<BSpace>", "e", "<Enter>"],
     ["y", "52+3*7-e", "-*+5237", "Try again?(y/n)"]),
    ("Up three times and Down once: the lines of the session in turn",
     ["Y", "<Enter>", "<Up>", "<Up>", "<Up>", "<Down>", "<Enter>"],
     ["Y", "12+3*7-e", "-*+1237", "Try again?(y/n)"]),
    ("an expression over several lines, each at the margin, ended by Ctrl+D",
     ["y", "<Enter>", "1", "<Enter>", "2", "<Enter>", "3", "<Left>", "<C-d>", "+", "<Enter>",
      "<C-d>"],
     ["y", "1", "2", "+", "+12", "Try again?(y/n)", "exit 0"]),
]
EDITED_UNTIL_CTRL_D_AT_THE_QUESTION = [
    ("Ctrl+D at the question ends the program", ["1 2 - e", "<Enter>", "<C-d>"],
     [PROMPT_SHOWN + "1 2 - e", "-12", "Try again?(y/n)", "exit 0"]),
]
# What is recalled: a line of two characters or more besides blanks, once where it was typed
# twice in a row.
EDITED_HISTORY = [
    ("a line of one character of two bytes is not recalled",
     ["34*e", "<Enter>", "y", "<Enter>", "\u00e9", "<Enter>", "y", "<Enter>", "<Up>", "<Enter>"],
     [PROMPT_SHOWN + "34*e", "*34", "Try again?(y/n)", "y", "\u00e9", "Unknow Character!",
      "Try again?(y/n)", "y", "34*e", "*34", "Try again?(y/n)"]),
    ("an answer and a tab (typed after Ctrl+V) is not recalled",
     ["y", "<C-v>", "<Tab>", "<Enter>", "<Up>", "<Enter>"],
     ["y", "34*e", "*34", "Try again?(y/n)"]),
    ("a line typed twice in a row is recalled once",
     ["y", "<Enter>", "12+e", "<Enter>", "y", "<Enter>", "12+e", "<Enter>", "y", "<Enter>",
      "<Up>", "<Up>", "<Enter>"],
     ["y", "12+e", "+12", "Try again?(y/n)", "y", "12+e", "+12", "Try again?(y/n)", "y", "34*e",
      "*34", "Try again?(y/n)"]),
]
EDITED_BATCH = [
    ("--batch: no prompt, lines edited and recalled, a failure said, Ctrl+D ends it",
     ["12+4", "<BSpace>", "3*", "<Enter>", "<Up>", "<Home>", "x", "<Enter>", "<C-d>"],
     ["12+3*", "*+123", "x12+3*", "postfix2prefix: line 2: Unknow Character!", "exit 3"]),
]


def suite_editor(runner, options):
    """The line editor at a UTF-8 terminal of tmux's: keys typed as a person types them, the
    screen read back. Linux builds with libedit only."""
    if subprocess.run(["sh", "-c", "command -v tmux"], capture_output=True).returncode != 0:
        raise Skip("tmux is not installed (Debian: tmux)")
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                   "TERM": "screen"}
    for steps, args in ((EDITED_SESSION, []), (EDITED_UNTIL_CTRL_D_AT_THE_QUESTION, []),
                        (EDITED_HISTORY, []), (EDITED_BATCH, ["--batch"])):
        # Tall enough that no session scrolls.
        screen = Screen(runner.command + args, environment, SESSION_SECONDS * runner.slow,
                        height=40)
        try:
            want = [] if args else [PROMPT_SHOWN]
            shown = screen.wait_for(want)
            for name, keys, lines in steps:
                screen.keys(*keys)
                want = (want[:-1] if want and want[-1] == PROMPT_SHOWN else want) + lines
                shown = screen.wait_for(want)
                runner.check(f"line editor: {name}", shown == want,
                             f"the screen shows {shown[-8:]}, not {want[-8:]}")
                if shown != want:
                    break
        finally:
            screen.close()
    resized_mid_line(runner, environment)


def in_rows(text, width):
    """The text as a terminal `width` columns wide shows it: in rows, a wide character taking two
    columns."""
    rows = [""]
    used = 0
    for character in text:
        columns = 2 if unicodedata.east_asian_width(character) in ("W", "F") else 1
        if used + columns > width:
            rows.append("")
            used = 0
        rows[-1] += character
        used += columns
    return rows


# A valid expression but for its first digit, typed at 80 columns, longer than 40 after the
# prompt, and what it converts to with that digit (1) put before it.
RESIZED_TYPED = "2+" + "3*4-5+6*7-8+9*" * 4 + "e"
RESIZED_CONVERTED = "*+-*+-*" * 4 + "+12" + "3456789" * 4


def resized_mid_line(runner, environment):
    """The window narrowed in the middle of a line that then takes several of its rows. Drawn
    anew (Ctrl+L), the line is shown in rows of the new width; Home then goes to where the screen
    shows the line's start, and a key typed there shows there, the rows after it drawn again."""
    name = "line editor: a line longer than the window narrowed to, drawn anew, Home and a key"
    runner.begin(name)
    screen = Screen(runner.command, environment, SESSION_SECONDS * runner.slow)
    try:
        problem = None
        edited = PROMPT_SHOWN + "1" + RESIZED_TYPED
        # Between the narrowing and Ctrl+L the screen is tmux's reflow of the rows and the
        # editor's redraw over it: not checked.
        for what, act, want in (
                ("typed at 80 columns", lambda: screen.keys(RESIZED_TYPED),
                 in_rows(PROMPT_SHOWN + RESIZED_TYPED, 80)),
                ("narrowed to 40 columns", lambda: screen.resize(40), None),
                ("drawn anew", lambda: screen.keys("<C-l>"),
                 in_rows(PROMPT_SHOWN + RESIZED_TYPED, 40)),
                ("Home, then 1", lambda: screen.keys("<Home>", "1"), in_rows(edited, 40)),
                ("Enter: the edited line converted",
                 lambda: screen.keys("<Enter>"),
                 in_rows(edited, 40) + in_rows(RESIZED_CONVERTED, 40) + ["Try again?(y/n)"]),
                ("n: the session ends", lambda: screen.keys("n", "<Enter>"),
                 in_rows(edited, 40) + in_rows(RESIZED_CONVERTED, 40) +
                 ["Try again?(y/n)", "n", "exit 0"])):
            if want is None:
                if not act():
                    problem = f"{what}: the terminal did not become that narrow"
                    break
                continue
            act()
            shown = screen.wait_for(want)
            if shown != want:
                problem = f"{what}: the screen shows {shown}, not {want}"
                break
        runner.check(name, problem is None, problem)
    finally:
        screen.close()


def plain_reading(runner):
    """Where the line editor does not apply, the program reads as from any file, byte for byte:
    a terminal that cannot move its cursor, standard input or output not a terminal."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    typed = TYPED_UNTIL_CTRL_D_IN_AN_EXPRESSION
    # A terminal no description names cannot have its cursor moved either, and nothing is said
    # about it.
    for name, environment in (("TERM=dumb", dict(base, TERM="dumb")),
                              ("TERM unset", base),
                              ("TERM=nosuchterm", dict(base, TERM="nosuchterm"))):
        runner.begin(f"UTF-8 terminal, {name}: read as a file, no editor")
        terminal = Terminal(runner.command, environment, SESSION_SECONDS * runner.slow)
        try:
            want = PROMPT_UTF8
            for keys, shown in typed:
                terminal.read_until(len(want))
                os.write(terminal.master, keys)
                want += on_terminal(shown)
            terminal.read_until(len(want))
            try:
                status = terminal.proc.wait(timeout=SESSION_SECONDS * runner.slow)
            except subprocess.TimeoutExpired:
                status = "none: it did not end"
            runner.check(f"UTF-8 terminal, {name}: read as a file, no editor",
                         status == 0 and terminal.transcript == want,
                         f"status {status}, the terminal shows {show(terminal.transcript[-120:])}"
                         f", not {show(want[-120:])}")
        finally:
            terminal.close()
    editing = dict(base, TERM="screen")
    session = b"12+3*e\ny\n1x\ny\n5e\nn\n"
    output = b"*+123\n" + AGAIN + UNKNOWN + AGAIN + b"5\n\n" + AGAIN
    # Standard input a pipe, standard output the terminal: the prompt in UTF-8, no echo.
    runner.begin("input from a pipe, output to an editing terminal: read as a file")
    master, slave = pty.openpty()
    try:
        done = runner.run(session, SESSION_SECONDS, stdout=slave, env=editing)
        os.close(slave)
        slave = None
        shown = b""
        while select.select([master], [], [], 0)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        runner.check("input from a pipe, output to an editing terminal: read as a file",
                     done.returncode == 0 and shown == on_terminal(PROMPT_UTF8 + output),
                     f"status {done.returncode}, the terminal shows {show(shown)}")
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    # Standard input the terminal, standard output a pipe: the GBK prompt, byte for byte.
    runner.begin("input from an editing terminal, output to a pipe: read as a file")
    master, slave = pty.openpty()
    try:
        os.write(master, session)
        done = runner.run(slave, SESSION_SECONDS, env=editing)
        runner.check("input from an editing terminal, output to a pipe: read as a file",
                     done.returncode == 0 and done.stdout == PROMPT + output and not done.stderr,
                     f"status {done.returncode}, stdout {show(done.stdout)}")
    finally:
        os.close(slave)
        os.close(master)
    # Both pipes, in a UTF-8 locale with an editing TERM: the plain session, byte for byte.
    runner.begin("pipes, UTF-8 locale and an editing TERM: the plain session byte for byte")
    done = runner.run(session, SESSION_SECONDS, env=editing)
    runner.check("pipes, UTF-8 locale and an editing TERM: the plain session byte for byte",
                 done.returncode == 0 and done.stdout == PROMPT + output and not done.stderr,
                 f"status {done.returncode}, stdout {show(done.stdout)}")


def windows_path(path):
    """A Linux path as Windows programs under Wine name it: Wine maps drive Z: to the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def driver_text(text):
    """`text` as the console driver's arguments spell it: ASCII, with \\n, \\\\ and \\uXXXX."""
    return "".join(c if " " <= c <= "~" and c != "\\" else
                   "\\n" if c == "\n" else "\\\\" if c == "\\" else f"\\u{ord(c):04x}"
                   for c in text)


# The prompt as a console shows it, in its own characters at any code page.
PROMPT_ON_CONSOLE = PROMPT_UTF8.decode("utf-8")

# A session typed at a Windows console, line by line, as (keys typed, what the screen then shows
# below what it showed before: the console's echo of the keys, then the program's answer).
# U+001A is Ctrl+Z, which the console echoes as ^Z; Ctrl+Z then Enter ends the input.
CONSOLE_UNTIL_CTRL_Z_IN_AN_EXPRESSION = [
    ("12+3*e\n", "12+3*e\n*+123\nTry again?(y/n)\n"),
    ("y\n5e\n", "y\n5e\n5\n\nTry again?(y/n)\n"),
    ("Y\n1x2+e\n", "Y\n1x2+e\nUnknow Character!\nTry again?(y/n)\n"),
    ("y\n1+e\n", "y\n1+e\nSyntactic Error!\nTry again?(y/n)\n"),
    ("y\n12\n+\n", "y\n12\n+\n"),
    ("\x1a\n", "^Z\n+12\nTry again?(y/n)\n"),
]
CONSOLE_TREE_AND_STEPS = [
    ("12+3*e\n", "12+3*e\n  1   1\n  2   1 2\n  +   +12\n  3   +12 3\n  *   *+123\n*+123\n*\n"
     "\u251c\u2500\u2500 +\n\u2502   \u251c\u2500\u2500 1\n\u2502   \u2514\u2500\u2500 2\n"
     "\u2514\u2500\u2500 3\nTry again?(y/n)\n"),
    ("n\n", "n\n"),
]
CONSOLE_BATCH = [
    ("12+3*\n", "12+3*\n*+123\n*\n\u251c\u2500\u2500 +\n\u2502   \u251c\u2500\u2500 1\n"
     "\u2502   \u2514\u2500\u2500 2\n\u2514\u2500\u2500 3\n"),
    ("1x\n", "1x\npostfix2prefix: line 2: Unknow Character!\n"),
    ("\x1a\n", "^Z\n"),
]
CONSOLE_UNTIL_CTRL_Z_AT_THE_QUESTION = [
    ("1 2 - e\n", "1 2 - e\n-12\nTry again?(y/n)\n"),
    ("\x1a\n", "^Z\n"),
]


def suite_console(runner, options):
    """The Windows program on a console, through the tests' console driver: it types key events
    and reads the screen back. Wine gives a program a console only on a terminal, so the driver
    runs on a pseudo-terminal."""
    for name, typed, args, screen, exit_status in (
            ("console: the prompt in the console's characters, Ctrl+Z ends an expression",
             CONSOLE_UNTIL_CTRL_Z_IN_AN_EXPRESSION, [], PROMPT_ON_CONSOLE, 0),
            ("console: Ctrl+Z at the question ends the program",
             CONSOLE_UNTIL_CTRL_Z_AT_THE_QUESTION, [], PROMPT_ON_CONSOLE, 0),
            ("console: --tree and --steps, the tree in box-drawing characters",
             CONSOLE_TREE_AND_STEPS, ["--tree", "--steps"], PROMPT_ON_CONSOLE, 0),
            ("console: --batch --tree, no prompt, a failure said, Ctrl+Z ends the input",
             CONSOLE_BATCH, ["--batch", "--tree"], "", STATUS_LINES_FAILED)):
        runner.begin(name)
        steps = [f"screen:{driver_text(screen)}"]
        for keys, shown in typed:
            screen += shown
            steps += [f"type:{driver_text(keys)}", f"screen:{driver_text(screen.rstrip())}"]
        status, report = drive_console(runner, options, args, steps)
        want = f"screen\n{screen.rstrip()}\nexit {exit_status}\n"
        runner.check(name, status == 0 and report.endswith(want),
                     f"driver status {status}, report {report!r}, wanted {want!r}")
    # An unknown argument, said on the console in its own characters: none is lost to a code
    # page, and one that would reorder the line is escaped. The driver passes \\uXXXX on as the
    # UTF-16 unit it stands for, a surrogate alone included.
    for name, argument, shown in (
            ("console: an unknown argument in the console's own characters",
             "caf\u00e9\u4f60\u597d", "caf\u00e9\u4f60\u597d"),
            ("console: an unknown argument that reorders text is escaped", "\u202eevil",
             "\\u202eevil"),
            ("console: a surrogate alone in an argument is shown by its code", "a\ud800b",
             "a\\ud800b")):
        runner.begin(name)
        screen = f"postfix2prefix: unknown argument '{shown}'; see 'postfix2prefix --help'"
        status, report = drive_console(runner, options, [argument],
                                       [f"screen:{driver_text(screen)}"])
        want = f"screen\n{screen}\nexit {STATUS_USAGE}\n"
        runner.check(name, status == 0 and report.endswith(want),
                     f"driver status {status}, report {report!r}, wanted {want!r}")


def drive_console(runner, options, args, steps):
    """Runs the program with `args` on a console through the driver, which takes `steps`;
    returns the driver's status and its report."""
    with tempfile.TemporaryDirectory() as scratch:
        result = os.path.join(scratch, "result.txt")
        command = runner.command[:-1] + [options.driver, windows_path(result),
                                          windows_path(runner.command[-1])] + [
                                              f"arg:{driver_text(arg)}" for arg in args] + steps
        terminal = Terminal(command, os.environ, 60 * runner.slow)
        try:
            # The driver's console draws on the terminal, which is drained until the driver
            # ends: every step has a time limit of its own there.
            status = terminal.drain_until_exit()
        finally:
            terminal.close()
        report = open(result, encoding="utf-8").read() if os.path.exists(result) else "no report\n"
    print(f"      {report.splitlines()[0]}")
    return status, report


def run_measured(runner, feed, seconds, preexec=None, args=()):
    """Runs the program under GNU time, writing the chunks of `feed` to its standard input from
    a thread, and returns (status, stdout bytes, stderr bytes, peak resident kilobytes); after
    `seconds` times the slowdown it is killed. GNU time measures a child it forks itself, so
    this process's own size does not count."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name] + runner.command
                                + list(args),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec,
                                start_new_session=True)

        def writer():
            try:
                for chunk in feed:
                    proc.stdin.write(chunk)
                proc.stdin.close()
            except (BrokenPipeError, ValueError):
                pass

        threading.Thread(target=writer, daemon=True).start()
        timer = threading.Timer(seconds * runner.slow, kill_group, [proc])
        timer.start()
        out = proc.stdout.read()
        err = proc.stderr.read()
        proc.wait()
        timer.cancel()
        lines = report.read().split()
        return proc.returncode, out, err, int(lines[-1]) if lines else -1


def suite_bytes(runner, options):
    """Every byte value, inside an expression and as the answer. On Windows, byte 0x1A ends the
    input wherever it stands."""
    for byte in range(256):
        b = bytes([byte])
        ends_input = options.windows and byte == 0x1A
        if b not in b"0123456789+-*/e":  # the meaningful bytes have cases of their own
            if ends_input:
                inside = SYNTAX + AGAIN  # "12" is all there was
            elif byte in (9, 10, 11, 12, 13, 32):
                inside = b"+12\n" + AGAIN + b"-12\n" + AGAIN
            else:
                inside = UNKNOWN + AGAIN + b"-12\n" + AGAIN
            runner.expect_session(f"byte {byte:#04x} inside an expression",
                                  b"12" + b + b"+e\ny\n12-e\nn\n", inside)
        more = b"-34\n" + AGAIN if b in (b"y", b"Y") else b""
        runner.expect_session(f"byte {byte:#04x} as the answer", b"12+e\n" + b + b"34-e\nn\n",
                              b"+12\n" + AGAIN + more)
    # Every byte that the conversion refuses, shown by its step: escaped unless it is printable,
    # so that none acts on the terminal. One session, one attempt for each.
    refused = [bytes([byte]) for byte in range(256)
               if bytes([byte]) not in b"0123456789+-*/e\t\n\v\f\r "
               and not (options.windows and byte == 0x1A)]
    runner.expect_session("--steps: every refused byte shown escaped or printable",
                          b"y\n".join(b"1" + b + b"2+e\n" for b in refused) + b"n\n",
                          b"".join(steps(b"1" + b) + UNKNOWN + AGAIN for b in refused),
                          args=["--steps"])


READ_FAILED = b"postfix2prefix: cannot read standard input: "
WRITE_FAILED = b"postfix2prefix: cannot write standard output: "


def said(runner, stderr, want):
    """Whether `stderr` is the line `want`. The C runtime on Windows words some reasons in its
    own way (under Wine a closed standard input is an 'Invalid argument'), so there any reason
    after the same words will do."""
    if not runner.crlf:
        return stderr == want
    words = want[:want.index(b": ", len(b"postfix2prefix: ")) + 2]
    return stderr.startswith(words) and stderr.endswith(b"\r\n") and len(stderr) > len(words) + 2


def expect_failure(runner, name, want_stdout, want_stderr, **how):
    """Runs the program as `how` says (runner.run's arguments) and expects it to end with status
    1, `want_stdout` written and the reason `want_stderr` said."""
    runner.begin(name)
    try:
        done = runner.run(how.pop("stdin", b""), SESSION_SECONDS, **how)
    except subprocess.TimeoutExpired:
        runner.check(name, False, "did not end")
        return
    want_stdout = runner.expected(want_stdout) if want_stdout is not None else None
    problems = []
    if want_stdout is not None and done.stdout != want_stdout:
        problems.append(f"stdout {show(done.stdout)} != {show(want_stdout)}")
    if not said(runner, done.stderr, want_stderr):
        problems.append(f"stderr {show(done.stderr)} != {show(runner.expected(want_stderr))}")
    if done.returncode != 1:
        problems.append(f"status {done.returncode}, not 1")
    runner.check(name, not problems, "; ".join(problems))


def suite_streams(runner, options):
    """Standard input that cannot be read and standard output that cannot be written: each is a
    failure, said with the system's reason on standard error, with status 1, never the end of
    input; and standard input that is not ready is waited for."""
    shell = ["sh", "-c"]
    with tempfile.NamedTemporaryFile() as scratch:
        for name, stdin, command, reason in (
                ("a directory", "/", None, b"Is a directory"),
                ("closed", subprocess.DEVNULL, shell + ['exec "$@" <&-', "sh"] + runner.command,
                 b"Bad file descriptor"),
                ("open for writing only", scratch.name, None, b"Bad file descriptor")):
            if options.windows and name == "a directory":
                continue  # Wine gives a Windows program no handle to a directory
            fd = os.open(stdin, os.O_RDONLY if stdin == "/" else os.O_WRONLY) \
                if isinstance(stdin, str) else stdin
            try:
                expect_failure(runner, f"standard input {name}: a read error, not the end",
                               PROMPT, READ_FAILED + reason + b"\n", stdin=fd, command=command)
            finally:
                if isinstance(stdin, str):
                    os.close(fd)
    # Input left non-blocking, that comes only after the program has started: it waits for it.
    # Each line is written only once the program sleeps waiting for input, so that the read that
    # finds nothing ready comes first however late the program starts.
    name = "non-blocking standard input whose input comes late is waited for"
    runner.begin(name)
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    conversation = Conversation(runner.command, SESSION_SECONDS * runner.slow, stdin=read_end)
    os.close(read_end)
    problem = ""
    try:
        for line, answer in ((None, PROMPT), (b"12+e\n", b"+12\n" + AGAIN), (b"n\n", b"")):
            if line is not None:
                waiting = waiting_for_input(conversation.proc.pid, SESSION_SECONDS * runner.slow)
                if not waiting:
                    problem = f"not seen waiting for input before {line!r}"
                    break
                print(f"      waiting in {waiting} before {line!r}")
                os.write(write_end, line)
            good, got = conversation.read_exactly(runner.expected(answer))
            if not good:
                problem = f"waited for {show(runner.expected(answer))}, got {show(got)}"
                break
        os.close(write_end)
        write_end = None
        if not problem:
            status = conversation.proc.wait(timeout=SESSION_SECONDS * runner.slow)
            rest = conversation.proc.stdout.read()
            err = conversation.proc.stderr.read()
            if status != 0 or rest or err:
                problem = f"status {status}, more output {show(rest)}, stderr {show(err)}"
    except BrokenPipeError:
        problem = f"ended before its input came: status {conversation.proc.poll()}"
    except subprocess.TimeoutExpired:
        problem = "did not end"
    finally:
        if write_end is not None:
            os.close(write_end)
        kill_group(conversation.proc)
    runner.check(name, not problem, problem)
    # Output to a full device, from a session and from the help.
    with open("/dev/full", "wb") as full:
        for name, args in (("a session", ()), ("the help", ("--help",)), ("the version",
                                                                           ("--version",))):
            expect_failure(runner, f"{name} written to a full device names the reason", b"",
                           WRITE_FAILED + b"No space left on device\n", stdin=b"12+e\nn\n",
                           args=args, stdout=full)
    # A reader that goes away after 40 bytes, with SIGPIPE ignored: the first 40 bytes arrive
    # intact, then the write fails like any other.
    runner.begin("a reader gone with SIGPIPE ignored: the output before intact, the reason said")
    proc = subprocess.Popen(runner.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    feeder = threading.Thread(target=lambda: feed_endlessly(proc.stdin), daemon=True)
    feeder.start()
    timer = threading.Timer(SESSION_SECONDS * runner.slow, kill_group, [proc])
    timer.start()
    first = proc.stdout.read(40)
    proc.stdout.close()
    err = proc.stderr.read()
    proc.wait()
    timer.cancel()
    want = runner.expected(PROMPT + b"+12\n" + AGAIN * 2)[:40]
    runner.check("a reader gone with SIGPIPE ignored: the output before intact, the reason said",
                 first == want and proc.returncode == 1 and
                 said(runner, err, WRITE_FAILED + b"Broken pipe\n"),
                 f"status {proc.returncode}, first bytes {show(first)}, stderr {show(err)}")
    suite_write_failures(runner)
    suite_file_rest(runner, options)


# Sessions read from a file, as (name, the bytes the session reads up to its last answer, the
# rest of the file). Line ends are skipped as blanks, so the answer's own line end is the first
# byte of the rest.
FILE_RESTS = [
    ("the answer's line end and the next line", b"12+e\nn", b"\nREST\n"),
    ("a rest longer than one read", b"12+e\ny\n1x2 junk\ny 5e n", b" more\n" + b"7" * 200_000),
    ("an expression longer than one read, CR LF line ends",
     b"1" + b"2+" * 50_000 + b"e\r\ny\r\n34-e\r\nn", b"\r\nREST\r\n"),
    ("bytes 0x1a and CRs alone in the rest", b"12+e\r\nY\r5e\rn", b"\r\nRE\x1aST\r\r\n"),
    # In text mode the byte 0x1A ends the input, and is taken with it; elsewhere it is the answer.
    ("byte 0x1a ending the input", b"12+e\r\n\x1a", b"REST"),
    ("nothing left", b"12+e\nn", b""),
]


# The bytes that the program asks for in one read of standard input.
INPUT_BLOCK = 1 << 16


def suite_file_rest(runner, options):
    """Standard input from a file: the program leaves the file's offset just after the last
    byte its session read, so that whoever reads the file next gets the rest."""
    for name, session, rest in FILE_RESTS:
        runner.begin(f"a file's rest is left unread: {name}")
        with tempfile.TemporaryFile() as scratch:
            scratch.write(session + rest)
            scratch.seek(0)
            try:
                done = runner.run(scratch, SESSION_SECONDS)
            except subprocess.TimeoutExpired:
                runner.check(f"a file's rest is left unread: {name}", False, "did not end")
                continue
            # The program shares the file's offset with this process.
            offset = os.lseek(scratch.fileno(), 0, os.SEEK_CUR)
        runner.check(f"a file's rest is left unread: {name}",
                     done.returncode == 0 and not done.stderr and offset == len(session),
                     f"status {done.returncode}, stderr {show(done.stderr)}, offset {offset},"
                     f" not {len(session)}")
    # As a shell script reads it: the next command gets the rest.
    for name, session, rest in (("after the answer", b"12+e\nn", b"\nREST\n"),
                                ("after a 0x1a that ends the input", b"12+e\r\n\x1a", b"REST")):
        runner.begin(f"{{ postfix2prefix && cat; }} < file: cat reads on {name}")
        with tempfile.TemporaryFile() as scratch:
            scratch.write(session + rest)
            scratch.seek(0)
            shell = ["sh", "-c", '"$@" && cat', "sh"] + runner.command
            done = runner.run(scratch, SESSION_SECONDS, command=shell)
        want = runner.expected(PROMPT + b"+12\n" + AGAIN) + rest
        runner.check(f"{{ postfix2prefix && cat; }} < file: cat reads on {name}",
                     done.returncode == 0 and done.stdout == want,
                     f"status {done.returncode}, stdout {show(done.stdout)}")
    if not options.windows and not options.sanitized:
        file_rest_out_of_memory(runner)


def file_rest_out_of_memory(runner):
    """Memory that runs out in the middle of a file leaves the file's offset just after the last
    byte read, as any other end does: inside the chain, not where the program's reads of 64 KiB
    stopped. Linux only: the limit is an address-space limit."""
    limit = 256 << 20

    def lower_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    head, tail = b"5e\ny\n1", b"e\nn\nREST\n"
    runner.begin("memory that runs out leaves the file's offset inside the chain")
    with tempfile.TemporaryFile() as scratch:
        scratch.write(head + b"2+" * 20_000_000 + tail)  # nodes of more than 300 MiB
        size = scratch.tell()
        scratch.seek(0)
        try:
            done = runner.run(scratch, 20, preexec=lower_limit)
        except subprocess.TimeoutExpired:
            runner.check("a file's rest is left unread: memory exhausted", False, "did not end")
            return
        offset = os.lseek(scratch.fileno(), 0, os.SEEK_CUR)
    print(f"      offset after exhausted memory: {offset} of {size}")
    runner.check("a file's rest is left unread: memory exhausted in a chain",
                 done.returncode == 2 and done.stderr == b"postfix2prefix: out of memory\n" and
                 len(head) < offset < size - len(tail) and
                 offset % INPUT_BLOCK != 0,
                 f"status {done.returncode}, stderr {show(done.stderr)}, offset {offset}")


def feed_endlessly(stdin, line=b"12+e\ny\n"):
    """Writes `line` over and over until the program's input closes."""
    try:
        while True:
            stdin.write(line * 512)
    except (BrokenPipeError, ValueError, OSError):
        pass


def endless_inputs(args):
    """Inputs that never end, as (name, the line repeated, what the program writes for them
    after the prompt with `args`, long enough to fill any limit below). An expression that never
    ends writes only while its steps are shown."""
    attempt = ((steps(b"12+") if "--steps" in args else b"") + b"+12\n" +
               (drawing(b"12+") if "--tree" in args else b"") + AGAIN)
    inputs = [("a session", b"12+e\ny\n", attempt * 100)]
    if "--steps" in args:
        inputs.append(("an expression", b"1\n", steps(b"1" * (SHOWN_LIMIT + 1))))
    return inputs


def run_fed(runner, args, line, stdout=None, preexec=None, read_first=0):
    """Runs the program with `args`, writing `line` to its input over and over until it stops
    reading. Its standard output is the file `stdout`, or else a pipe that holds a page at most,
    of which `read_first` bytes are read before it is closed: all else the program writes has to
    wait for a reader who is gone. Returns (status, the bytes read, standard error); a program
    that does not end in time is killed, and its status is then -SIGKILL."""
    read_end, write_end = os.pipe() if stdout is None else (None, None)
    if write_end is not None:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    proc = subprocess.Popen(runner.command + list(args), stdin=subprocess.PIPE,
                            stdout=stdout if stdout is not None else write_end,
                            stderr=subprocess.PIPE, start_new_session=True, preexec_fn=preexec)
    threading.Thread(target=feed_endlessly, args=(proc.stdin, line), daemon=True).start()
    timer = threading.Timer(SESSION_SECONDS * runner.slow, kill_group, [proc])
    timer.start()
    first = b""
    if read_end is not None:
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            first = reader.read(read_first)
    err = proc.stderr.read()
    proc.wait()
    timer.cancel()
    return proc.returncode, first, err


# The largest file the program may write in the cases below, in bytes.
FILE_LIMIT = 400


def limit_file_size():
    """In the child: files may grow to FILE_LIMIT bytes, and a write past it fails (EFBIG)
    instead of ending the program by SIGXFSZ."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))


def suite_write_failures(runner):
    """Whatever is shown, the first write that fails ends the session at once with status 1 and
    the reason: into a file at its size limit and into a pipe whose reader has gone, with input
    that never ends; and from a 20 MB file, of which no more is read than one buffer."""
    for args in VIEW_SETS:
        for what, line, output in endless_inputs(args):
            name = f"{' '.join(args) or 'no option'}, {what} that never ends"
            want = runner.expected(PROMPT + output)
            runner.begin(f"{name}, into a file at its size limit: the session ends")
            with tempfile.TemporaryFile() as out:
                status, _, err = run_fed(runner, args, line, out, preexec=limit_file_size)
                out.seek(0)
                written = out.read()
            runner.check(f"{name}, into a file at its size limit: the session ends",
                         status == 1 and written == want[:FILE_LIMIT] and
                         said(runner, err, WRITE_FAILED + b"File too large\n"),
                         f"status {status}, {len(written)} bytes written, the first of them "
                         f"{'as expected' if want.startswith(written) else show(written)}, "
                         f"stderr {show(err)}")
            runner.begin(f"{name}, into a pipe whose reader has gone, SIGPIPE ignored: the "
                         "session ends")
            status, first, err = run_fed(
                runner, args, line, read_first=40,
                preexec=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
            runner.check(f"{name}, into a pipe whose reader has gone, SIGPIPE ignored: the "
                         "session ends", status == 1 and first == want[:40] and
                         said(runner, err, WRITE_FAILED + b"Broken pipe\n"),
                         f"status {status}, first bytes {show(first)}, stderr {show(err)}")
            runner.begin(f"{name.replace('that never ends', 'of 20 MB')}, into a file at its "
                         "size limit: no more read")
            with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as out:
                stdin.write(line * ((20 << 20) // len(line)))
                stdin.seek(0)
                try:
                    done = runner.run(stdin, SESSION_SECONDS, args, stdout=out,
                                      preexec=limit_file_size)
                    status, err = done.returncode, done.stderr
                except subprocess.TimeoutExpired:
                    status, err = "none: it did not end", b""
                read = stdin.tell()  # the program shares the file's offset with this process
            runner.check(f"{name.replace('that never ends', 'of 20 MB')}, into a file at its "
                         "size limit: no more read", status == 1 and read <= 1 << 20 and
                         said(runner, err, WRITE_FAILED + b"File too large\n"),
                         f"status {status}, {read} bytes read, stderr {show(err)}")


    # The filter, likewise: lines that never end, and one line whose steps are shown and that
    # never ends, into a file at its size limit.
    for what, args, line, output in (
            ("lines", ["--batch"], b"12+\n", b"+12\n" * FILE_LIMIT),
            ("a line shown by its steps", ["--batch", "--steps"], b"1",
             steps(b"1" * (SHOWN_LIMIT + 1)))):
        runner.begin(f"{' '.join(args)}, {what} that never end, into a file at its size limit: "
                     "the filter ends")
        with tempfile.TemporaryFile() as out:
            status, _, err = run_fed(runner, args, line, out, preexec=limit_file_size)
            out.seek(0)
            written = out.read()
        runner.check(f"{' '.join(args)}, {what} that never end, into a file at its size limit: "
                     "the filter ends", status == 1 and
                     written == runner.expected(output)[:FILE_LIMIT] and
                     said(runner, err, WRITE_FAILED + b"File too large\n"),
                     f"status {status}, {len(written)} bytes written, stderr {show(err)}")


def traced_writes(trace, fd):
    """The bytes of each write to `fd` in an strace log taken with -f -xx, one entry a call;
    a writev counts as one call, its buffers joined."""
    call = re.compile(r"^(?:\d+ +)?(write|writev|pwrite64)\(%d, (.*)\) += (-?\d+)" % fd)
    writes = []
    for line in trace.splitlines():
        found = call.match(line)
        if found:
            text = "".join(re.findall(r'"((?:\\x[0-9a-f]{2})*)"', found.group(2)))
            writes.append(bytes.fromhex(text.replace("\\x", "")))
    return writes


def suite_errors(runner, options):
    """Each message the filter writes on standard error is one write, whole, so that it never
    tears where other writers share the stream: lines that fail, with and without their steps
    shown, and output that cannot be written. Traced by strace; Linux only."""
    strace = shutil.which("strace")
    if not strace:
        raise Skip("strace is not installed (Debian: strace)")
    directory = os.open("/", os.O_RDONLY)
    with open("/dev/full", "wb") as full:
        for name, args, stdin, stdout, want in (
                ("lines that fail", ["--batch"], b"1x\n12+\n+\n12\n12+e 3\n5\n", subprocess.PIPE,
                 batch_message(1, UNKNOWN) + batch_message(3, SYNTAX) +
                 batch_message(4, SYNTAX) + batch_message(5, SYNTAX)),
                ("lines that fail, their steps shown", ["-b", "-s"], b"12+\n1 x\n12\n",
                 subprocess.PIPE, batch_message(2, UNKNOWN) + batch_message(3, SYNTAX)),
                ("output that cannot be written", ["--batch"], b"12+\n", full,
                 WRITE_FAILED + b"No space left on device\n"),
                ("input that cannot be read", ["--batch"], directory, subprocess.PIPE,
                 READ_FAILED + b"Is a directory\n")):
            name = f"batch: {name}: each message on standard error is one write"
            runner.begin(name)
            with tempfile.NamedTemporaryFile(mode="r") as trace:
                command = [strace, "-f", "-qq", "-xx", "-s", "4096", "-e",
                           "trace=write,writev,pwrite64", "-e", "signal=none", "-o", trace.name,
                           "--"] + runner.command + args
                # LeakSanitizer cannot run under a tracer; every other sanitized test looks for
                # leaks.
                environment = dict(os.environ)
                if options.sanitized:
                    environment["ASAN_OPTIONS"] = ":".join(
                        filter(None, [environment.get("ASAN_OPTIONS"), "detect_leaks=0"]))
                try:
                    done = runner.run(stdin, SESSION_SECONDS, command=command, stdout=stdout,
                                      env=environment)
                except subprocess.TimeoutExpired:
                    runner.check(name, False, "did not end")
                    continue
                writes = traced_writes(trace.read(), 2)
            torn = [write for write in writes if write.count(b"\n") != 1 or
                    not write.endswith(b"\n") or not write.startswith(b"postfix2prefix: ")]
            runner.check(name, done.stderr == want and b"".join(writes) == want and not torn,
                         f"stderr {show(done.stderr)}, not {show(want)}; writes {writes!r}")
    os.close(directory)


def suite_hostile(runner, options):
    # A 100 MB line of junk after an error is dropped as it streams past.
    junk = b"x" * (1 << 20)
    runner.begin("100 MB junk line after an error is dropped in constant memory")
    status, out, err, peak_kb = run_measured(
        runner, [b"1x"] + [junk] * 100 + [b"\ny\n12+e\nn\n"], seconds=20)
    want = runner.expected(PROMPT + UNKNOWN + AGAIN + b"+12\n" + AGAIN)
    print(f"      peak resident memory while dropping a 100 MB line: {peak_kb} KiB")
    # A sanitizer's own bookkeeping adds some megabytes, but nothing like the line's 100 MB.
    limit_kb = (64 if options.sanitized else 16) * 1024
    runner.check("100 MB junk line after an error is dropped in constant memory",
                 status == 0 and out == want and not err and peak_kb < limit_kb,
                 f"status {status}, stdout {show(out)}, peak {peak_kb} KiB")
    # Standard input that is empty ends like any other end of input.
    runner.begin("standard input empty")
    try:
        done = runner.run(subprocess.DEVNULL, SESSION_SECONDS)
        runner.check("standard input empty",
                     done.returncode == 0 and done.stdout == PROMPT + SYNTAX + AGAIN
                     and not done.stderr,
                     f"status {done.returncode}, stdout {show(done.stdout)}")
    except subprocess.TimeoutExpired:
        runner.check("standard input empty", False, "did not end")
    # Output that cannot be written, with an endless input: ends promptly and says it failed,
    # with status 1; a pipe without a reader may instead end it by SIGPIPE, as for any program.
    read_end, write_end = os.pipe()
    os.close(read_end)
    with open("/dev/full", "wb") as full:
        for name, stdout, ends in (("to a full device", full, {1}),
                                   ("to a pipe without a reader", write_end,
                                    {1, -signal.SIGPIPE})):
            runner.begin(f"output {name} ends as a failed write")
            endless = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
            try:
                done = runner.run(endless.stdout, 10, stdout=stdout)
                print(f"      exit status with output {name}: {done.returncode}")
                said = done.stderr in (b"", WRITE_FAILED + b"No space left on device\n",
                                       WRITE_FAILED + b"Broken pipe\n")
                runner.check(f"output {name} ends as a failed write",
                             done.returncode in ends and said and
                             (done.returncode == 1) == bool(done.stderr),
                             f"status {done.returncode}, stderr {show(done.stderr)}")
            except subprocess.TimeoutExpired:
                runner.check(f"output {name} ends as a failed write", False, "spun")
            finally:
                endless.kill()
                endless.wait()
    os.close(write_end)
    if options.sanitized:
        # Sanitizers reserve more address space than the limits below allow.
        print("skip  exhausted memory: sanitizers reserve more address space than the limits allow")
        return
    # Exhausted memory under a 256 MiB address-space limit: a clean non-zero end, the
    # output written so far intact.
    limit = 256 << 20

    def lower_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    # Twenty million nodes need more than 300 MiB.
    expr = b"5e\ny\n1" + b"2+" * 20_000_000 + b"e\nn\n"
    runner.begin("exhausted memory ends with a non-zero status and intact output")
    status, out, err, _ = run_measured(runner, [expr], seconds=20, preexec=lower_limit)
    print(f"      exit status out of memory: {status}, stderr {show(err)}")
    runner.check("exhausted memory ends with a non-zero status and intact output",
                 status == 2 and out == PROMPT + b"5\n\n" + AGAIN
                 and err == b"postfix2prefix: out of memory\n",
                 f"status {status}, stdout {show(out)}, stderr {show(err)}")


def suite_sweep(runner, options):
    """Runs a short session under every address-space limit, a page apart, from the first limit
    at which the program's libraries load to the first at which the whole session fits. Each run
    either never starts (the loader's own failure, status 127), ends with status 2 and the
    out-of-memory line, its output so far intact, or completes: memory running out at any of
    the program's allocations, the very first included, is never a crash. Every run has the time
    limit of a session. Linux only; not in sanitized builds."""
    if options.sanitized:
        raise Skip("sanitizers reserve more address space than the limits allow")
    name = "memory running out at any allocation, the first included, ends with status 2"
    runner.begin(name)
    session = b"12+e\nn\n"
    full = PROMPT + b"+12\n" + AGAIN

    def run_limited(kilobytes):
        limit = kilobytes << 10

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        try:
            return runner.run(session, SESSION_SECONDS, preexec=lower_limit)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(runner.command, "none: it did not end", b"", b"")

    kilobytes = 1024
    while run_limited(kilobytes).returncode == 127 and kilobytes < (64 << 10):
        kilobytes += 64
    start = kilobytes - 64
    problems = []
    ends = {"never started": 0, "out of memory": 0, "out of memory before any output": 0,
            "complete": 0}
    for kilobytes in range(start, start + (16 << 10), 4):
        done = run_limited(kilobytes)
        if done.returncode == 127 and not done.stdout:
            ends["never started"] += 1
        elif (done.returncode == 2 and done.stderr == b"postfix2prefix: out of memory\n"
              and full.startswith(done.stdout)):
            ends["out of memory"] += 1
            ends["out of memory before any output"] += not done.stdout
        elif done.returncode == 0 and done.stdout == full and not done.stderr:
            ends["complete"] += 1
            break
        else:
            problems.append(f"{kilobytes} KiB: status {done.returncode}, stdout "
                            f"{show(done.stdout)}, stderr {show(done.stderr)}")
            if not isinstance(done.returncode, int):
                break  # a program that hangs fails the sweep at once, not once per limit
    print(f"      address-space limits from {start} KiB, 4 KiB apart: {ends}")
    runner.check(name, not problems and ends["out of memory before any output"] and
                 ends["complete"],
                 "; ".join(problems[:3]) or f"not every kind of end was seen: {ends}")


def chains(n):
    """A left-deep and a right-deep chain of n operators, as (name, postfix)."""
    return ((f"left-deep chain of {n} operators", b"1" + b"2+" * n),
            (f"right-deep chain of {n} operators", b"1" * (n + 1) + b"+" * n))


# A deep tree of a million operators converts in a fraction of a second: a printer or a
# teardown that turns quadratic on any of these shapes runs out of this time, not merely late.
DEEP_SECONDS = 5


def suite_deep(runner, options):
    half = 500_000
    shapes = chains(1_000_000) + (
        # 12+ 12+ ... 12+ then every +: a spine to the right, each left child a small subtree.
        (f"right spine of {2 * half - 1} operators", b"12+" * half + b"+" * (half - 1)),
        # 12+ 12++ 12++ ...: a spine to the left, each right child a small subtree.
        (f"left spine of {2 * half - 1} operators", b"12+" + b"12++" * (half - 1)))
    for name, postfix in shapes:
        runner.expect_session(name, postfix + b"e\nn\n", to_prefix(postfix) + b"\n" + AGAIN,
                              seconds=DEEP_SECONDS)


def convert_chains(runner, n, seconds):
    """Both chains of n operators convert within `seconds`; prints how long each took. The
    expected outputs are built directly: the reference converter is too slow at such sizes."""
    (left, left_postfix), (right, right_postfix) = chains(n)
    for name, postfix, prefix in ((left, left_postfix, b"+" * n + b"1" + b"2" * n),
                                  (right, right_postfix, b"+1" * n + b"1")):
        started = time.monotonic()
        runner.expect_session(name, postfix + b"e\nn\n", prefix + b"\n" + AGAIN, seconds=seconds)
        print(f"      {name}: {time.monotonic() - started:.1f} s")


def suite_huge(runner, options):
    convert_chains(runner, 10_000_000, seconds=60)


# A 32-bit process has 4 GiB of address space at most, and a conversion takes about 17 bytes
# per operator at its peak there, 16 of them the operator's node: the first chain takes 1.7 GB,
# the second would take 5.1 GB (4.8 GB of nodes alone), more than any 32-bit process can
# address, under Wine or on Windows.
CHAIN_FITS_32_BIT = 100_000_000
CHAIN_EXHAUSTS_32_BIT = 300_000_000


def suite_memory32(runner, options):
    """The limit of a 32-bit process: chains that fit its address space convert either way
    round, and one that does not ends with status 2 and the out-of-memory line, what was written
    before it intact. 32-bit builds only."""
    convert_chains(runner, CHAIN_FITS_32_BIT, seconds=60)
    n = CHAIN_EXHAUSTS_32_BIT
    name = f"a chain of {n} operators exhausts the address space: status 2, output intact"
    runner.begin(name)
    started = time.monotonic()
    try:
        done = runner.run(b"5e\ny\n1" + b"2+" * n + b"e\nn\n", 60)
        status, out, err = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        status, out, err = "none: it did not end", b"", b""
    print(f"      chain of {n} operators: status {status} after {time.monotonic() - started:.1f} s,"
          f" stderr {show(err)}")
    runner.check(name, status == 2 and out == runner.expected(PROMPT + b"5\n\n" + AGAIN)
                 and err == runner.expected(b"postfix2prefix: out of memory\n"),
                 f"status {status}, stdout {show(out)}, stderr {show(err)}")


def suite_leaks(runner, options):
    for name, postfix in chains(100_000):
        runner.expect_session(name, postfix + b"e\nn\n", to_prefix(postfix) + b"\n" + AGAIN,
                              seconds=DEEP_SECONDS)
    runner.expect_session("mixed session", b"12+e\ny\n1x2\ny\n12e\ny\n123++e\ny\n1+\ny\n5e\ny\n" +
                          b"1" * 1000 + b"+" * 998 + b"e\nn\n",
                          b"+12\n" + AGAIN + UNKNOWN + AGAIN + SYNTAX + AGAIN + b"+1+23\n" +
                          AGAIN + SYNTAX + AGAIN + b"5\n\n" + AGAIN + SYNTAX + AGAIN)


# The system calls in which a program sleeps waiting for input, by number, on the machines the
# tests run on: a blocking read, or the wait for a descriptor that is not ready.
WAITING_CALLS = {"x86_64": {0: "read", 7: "poll", 23: "select", 270: "pselect6", 271: "ppoll"},
                 "aarch64": {63: "read", 72: "pselect6", 73: "ppoll"}}
# A 32-bit process (Wine's 32-bit loader among them) shows the numbers of the 32-bit calls.
WAITING_CALLS_32 = {"x86_64": {3: "read", 82: "select", 142: "_newselect", 168: "poll",
                               308: "pselect6", 309: "ppoll"}}


def is_32_bit(pid):
    """Whether the program that process `pid` runs is a 32-bit ELF file."""
    try:
        with open(f"/proc/{pid}/exe", "rb") as program:
            header = program.read(5)
    except OSError:
        return False
    return header[:4] == b"\x7fELF" and header[4] == 1


def waiting_for_input(pid, seconds):
    """Polls until the process `pid` sleeps in a system call that waits for input, as
    /proc/PID/syscall shows it, and returns the call's name; None if it does not within
    `seconds`, or has ended. On a machine whose calls are not listed, any call it sleeps in
    counts."""
    table = WAITING_CALLS_32 if is_32_bit(pid) else WAITING_CALLS
    calls = table.get(platform.machine())
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/syscall") as syscall:
                number = syscall.read().split(" ", 1)[0]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return None
        if state == "Z":
            return None
        if state == "S" and number.isdigit():
            if calls is None:
                return f"system call {number}"
            if int(number) in calls:
                return calls[int(number)]
        time.sleep(0.002)
    return None


def memory_status(pid):
    """VmSize and VmRSS of a running process, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return tuple(int(fields[key].split()[0]) * 1024 for key in ("VmSize", "VmRSS"))


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def held_open(runner, data, seconds):
    """Starts the program, writes `data` to it and keeps its input open until it has read all of
    that, then returns (process, VmSize, VmRSS); the caller finishes the session. The prompt is
    awaited first, so even with no data the program is measured once it has started."""
    proc = subprocess.Popen(runner.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    timer = threading.Timer(seconds * runner.slow, kill_group, [proc])
    timer.start()
    proc.stdout.read(len(PROMPT))
    started = bytes_read(proc.pid)
    proc.stdin.write(data)
    proc.stdin.flush()
    while proc.poll() is None and bytes_read(proc.pid) < started + len(data):
        time.sleep(0.05)
    # Once it sleeps waiting for more, the last block read is converted.
    if proc.poll() is not None or not waiting_for_input(proc.pid, seconds * runner.slow):
        timer.cancel()
        return proc, 0, 0
    sizes = memory_status(proc.pid)
    timer.cancel()
    return (proc,) + sizes


def suite_reserve(runner, options):
    """Address space reserved against memory used: Linux only, and not under sanitizers, whose
    own reservations are many times the program's."""
    if options.sanitized:
        raise Skip("sanitizers reserve terabytes of address space of their own")
    mib = 1 << 20
    runner.begin("a ten-million-operator chain reserves within 10% of what it keeps resident")
    # The program's fixed size: started and waiting for its first expression.
    idle, idle_size, idle_rss = held_open(runner, b"", SESSION_SECONDS)
    kill_group(idle)
    # A left-deep chain of ten million operators held alive: the input stays open without 'e'.
    n = 10_000_000
    proc, size, rss = held_open(runner, b"1" + b"2+" * n, 30)
    out, err = proc.communicate(b"e\nn\n", timeout=30 * runner.slow)
    print(f"      chain of {n} operators alive: VmSize {size / mib:.1f} MiB, VmRSS {rss / mib:.1f}"
          f" MiB; program alone: VmSize {idle_size / mib:.1f} MiB, VmRSS {idle_rss / mib:.1f} MiB")
    grown, used = size - idle_size, rss - idle_rss
    runner.check("a ten-million-operator chain reserves within 10% of what it keeps resident",
                 out == b"+" * n + b"1" + b"2" * n + b"\n" + AGAIN and not err  # prompt read
                 and grown <= 1.1 * used,
                 f"address space grew {grown / mib:.1f} MiB for {used / mib:.1f} MiB resident;"
                 f" stdout {show(out)}, stderr {show(err)}")
    # Under `ulimit -v`, a chain whose nodes and the program's fixed size take 80% of the limit.
    limit = 512 * mib
    n = int((0.8 * limit - idle_size) / 17) + 1
    postfix = b"1" + b"2+" * n
    shell = ["sh", "-c", f'ulimit -v {limit // 1024} && exec "$@"', "sh"]
    runner.begin(f"a chain needing 80% of a {limit // mib} MiB address-space limit converts")
    try:
        done = runner.run(postfix + b"e\nn\n", 30, command=shell + runner.command)
        status, out, err = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        status, out, err = None, b"", b"timed out"
    print(f"      ulimit -v {limit // 1024}: {n} operators, {17 * n / mib:.1f} MiB of nodes and"
          f" {idle_size / mib:.1f} MiB fixed, {(17 * n + idle_size) / limit:.1%} of the limit:"
          f" status {status}")
    runner.check(f"a chain needing 80% of a {limit // mib} MiB address-space limit converts",
                 status == 0 and out == PROMPT + b"+" * n + b"1" + b"2" * n + b"\n" + AGAIN
                 and not err, f"status {status}, stdout {show(out)}, stderr {show(err)}")



SUITES = {"table": suite_table, "batch": suite_batch, "editor": suite_editor, "pipe": suite_pipe, "terminal": suite_terminal,
          "console": suite_console, "bytes": suite_bytes, "deep": suite_deep,
          "hostile": suite_hostile, "huge": suite_huge, "leaks": suite_leaks, "trees": suite_trees,
          "reserve": suite_reserve, "streams": suite_streams, "memory32": suite_memory32,
          "sweep": suite_sweep, "errors": suite_errors}
def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wrapper", default="", help="command to run the program under")
    parser.add_argument("--windows", action="store_true",
                        help="a Windows build: CR LF line ends, input in text mode")
    parser.add_argument("--driver", help="the Windows console driver, for the console suite")
    parser.add_argument("--slow", type=float, default=1.0,
                        help="multiplies every time limit, for a program run under something slow")
    parser.add_argument("--route", help="which way the program runs here, to print first")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with sanitizers: skip the memory-limit case")
    parser.add_argument("suites", nargs="+", choices=SUITES)
    options = parser.parse_args()
    runner = Runner(shlex.split(options.wrapper) + [options.exe], options.windows, options.slow)
    if options.wrapper:
        print(f"running under {options.wrapper}")
    if options.route:
        print(f"route {options.route}")
    skipped = 0
    for suite in options.suites:
        try:
            SUITES[suite](runner, options)
        except Skip as reason:
            print(f"SKIP: {suite}: {reason}")
            skipped += 1
    print(runner.summary())
    if runner.failed:
        return 1
    if skipped and os.environ.get("P2P_CI"):
        print("FAIL: P2P_CI is set, and in CI a suite that does not run fails")
        return 1
    # Skipped only when nothing at all could run; a test that ran anything says how it went.
    return SKIPPED if skipped and not runner.passed else 0


if __name__ == "__main__":
    sys.exit(main())
