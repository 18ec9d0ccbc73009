"""What the end-to-end tests know about postfix2prefix, written once: the bytes it writes, the
console sessions of tests/data/sessions.tsv, its version, a reference converter, and the runner
that starts the program and checks each case."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PROMPT = b"Input the Express(\xca\xe4\xc8\xeb 'e'\xb1\xea\xca\xb6\xbd\xe1\xca\xf8):"
# The same prompt in UTF-8, as a terminal whose character set is UTF-8 gets it.
PROMPT_UTF8 = "Input the Express(\u8f93\u5165 'e'\u6807\u8bc6\u7ed3\u675f):".encode("utf-8")
AGAIN = b"Try again?(y/n)\n"
UNKNOWN = b"Unknow Character!\n"
SYNTAX = b"Syntactic Error!\n"

DIGITS = b"0123456789"
OPERATORS = b"+-*/"

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SESSIONS = os.path.join(SOURCE, "tests", "data", "sessions.tsv")
BATCH = os.path.join(SOURCE, "tests", "data", "batch.tsv")

# The exit status of an argument the program does not know.
STATUS_USAGE = 64
# The exit status of the filter (--batch) when some line failed.
STATUS_LINES_FAILED = 3


def project_version():
    """The version in project() of the top CMakeLists.txt, the one place that holds it."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), "rb") as lists:
        found = re.search(rb"\bproject\([^)]*\bVERSION\s+([0-9.]+)", lists.read())
    if not found:
        raise ValueError("no VERSION in project() of CMakeLists.txt")
    return found.group(1)

# How long a small session may take before it counts as hung: the program answers in
# milliseconds, so this only has to cover a slow start.
SESSION_SECONDS = 5

_ESCAPE = re.compile(rb"\\(?:x([0-9A-Fa-f]{2})|([nrtvf\\]))|\\")
_SIMPLE = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"v": b"\v", b"f": b"\f", b"\\": b"\\"}


def unescape(field):
    """The bytes a sessions.tsv field stands for: \\n \\r \\t \\v \\f \\\\ and \\xHH."""
    def one(match):
        if match.group(1):
            return bytes([int(match.group(1), 16)])
        if match.group(2):
            return _SIMPLE[match.group(2)]
        raise ValueError(f"unknown escape in {field!r}")
    return _ESCAPE.sub(one, field)


def load_sessions(path=SESSIONS):
    """The console sessions as (name, standard input, output after the prompt); every line of
    the file that is not a comment must have exactly three fields."""
    return [(name.decode(), stdin, output) for name, stdin, output in load_table(path, 3)]


def load_table(path, fields):
    """The rows of a tab-separated table of `fields` fields, each field unescaped; a line that is
    empty or starts with # is left out."""
    rows = []
    with open(path, "rb") as table:
        for number, line in enumerate(table.read().split(b"\n"), 1):
            if not line or line.startswith(b"#"):
                continue
            row = line.split(b"\t")
            if len(row) != fields:
                raise ValueError(f"{path}:{number}: {len(row)} fields, not {fields}")
            rows.append([unescape(field) for field in row])
    if not rows:
        raise ValueError(f"{path}: no rows")
    return rows


def load_batch(path=BATCH):
    """The cases of the filter as (name, standard input, standard output, standard error,
    status)."""
    return [(name.decode(), stdin, stdout, stderr, int(status))
            for name, stdin, stdout, stderr, status in load_table(path, 5)]


def to_prefix(postfix):
    """The prefix form of `postfix`, a string of digits and operators only, or None when it is
    not one valid expression. Builds the tree as child indices and walks it with an explicit
    stack, so any depth is fine."""
    left = [0] * len(postfix)
    right = [0] * len(postfix)
    operands = []
    for i, char in enumerate(postfix):
        if char in OPERATORS:
            if len(operands) < 2:
                return None
            right[i] = operands.pop()
            left[i] = operands.pop()
        elif char not in DIGITS:
            return None
        operands.append(i)
    if len(operands) != 1:
        return None
    out = bytearray()
    todo = operands
    while todo:
        i = todo.pop()
        out.append(postfix[i])
        if postfix[i] in OPERATORS:
            todo.append(right[i])
            todo.append(left[i])
    return bytes(out)


# How many nodes a drawing shows and how many characters' steps are shown before they stop.
SHOWN_LIMIT = 100


def tree_of(postfix):
    """The tree of a valid postfix expression, as indices into it: (left, right, root)."""
    left, right, operands = {}, {}, []
    for i, char in enumerate(postfix):
        if char in OPERATORS:
            right[i] = operands.pop()
            left[i] = operands.pop()
        operands.append(i)
    return left, right, operands[0]


def drawing(postfix, limit=SHOWN_LIMIT):
    """The ASCII drawing of a valid postfix expression's tree: the root, then each operand on a
    line of its own under its operator, left above right, cut off after `limit` nodes."""
    left, right, root = tree_of(postfix)
    lines = [bytes([postfix[root]])]
    todo = []  # (node, indentation of its line, whether it is its operator's last operand)
    if root in left:
        todo = [(right[root], b"", True), (left[root], b"", False)]
    while todo:
        if len(lines) == limit:
            lines.append(b"(the drawing stops here: %d of %d nodes drawn)" % (limit, len(postfix)))
            break
        node, indent, last = todo.pop()
        lines.append(indent + (b"`-- " if last else b"+-- ") + bytes([postfix[node]]))
        if node in left:
            inner = indent + (b"    " if last else b"|   ")
            todo += [(right[node], inner, True), (left[node], inner, False)]
    return b"".join(line + b"\n" for line in lines)


def shown(char):
    """A character of the input as a step line shows it: printable ASCII as itself, any other
    byte escaped, as an unknown argument is shown."""
    if 0x20 <= char < 0x7F:
        return bytes([char])
    return {0x09: rb"\t", 0x0A: rb"\n", 0x0D: rb"\r"}.get(char, b"\\x%02x" % char)


def without_steps(output):
    """`output` without the lines that show steps or say where they stop, and the step lines whose
    character is not a visible one (a byte of the input written raw)."""
    kept, raw = [], []
    for line in output.splitlines(keepends=True):
        if line.startswith(b"  "):
            if not 0x20 < line[2:3].ljust(1)[0] < 0x7F:
                raw.append(line)
        elif not line.startswith(b"(the steps stop here"):
            kept.append(line)
    return b"".join(kept), raw


def steps(typed, limit=SHOWN_LIMIT):
    """The lines that show the operand stack after each character of `typed`, up to and with
    the first character that fails, cut off after `limit` characters."""
    stack, lines = [], []
    for char in typed:
        if len(lines) == limit:
            lines.append(b"(the steps stop here, after %d characters; the conversion goes on)"
                         % limit)
            break
        failed = char not in DIGITS + OPERATORS or (char in OPERATORS and len(stack) < 2)
        if char in DIGITS:
            stack.append(bytes([char]))
        elif not failed:
            right_operand = stack.pop()
            stack.append(bytes([char]) + stack.pop() + right_operand)
        lines.append(b"  " + shown(char) + (b"   " + b" ".join(stack) if stack else b""))
        if failed:
            break
    return b"".join(line + b"\n" for line in lines)


def show(data, limit=160):
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + f"...({len(data)} bytes)"


def kill_group(proc):
    """Kills a program started in a session of its own, with everything it started."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


class Runner:
    """Starts the program, compares what it writes, and counts the cases. Every run has a time
    limit in seconds, multiplied by `slow` where the program runs under something slower (an
    emulator, valgrind, sanitizers); a run over its limit is killed and its case fails."""

    def __init__(self, command, crlf=False, slow=1.0):
        self.command = command
        self.crlf = crlf
        self.slow = slow
        self.passed = 0
        self.failed = 0
        self.case = ""
        # The run that came nearest its time limit: (share of the limit, seconds, limit, case).
        self.nearest = (0.0, 0.0, 0.0, "")
        # Each failure's line, said again at the end, where a log cut in the middle still has it.
        self.failures = []
        # Runs made again because the loader ran nothing (see run).
        self.loader_failures = 0

    def expected(self, text):
        """What the program writes for `text`: every line end is CR LF on Windows."""
        return text.replace(b"\n", b"\r\n") if self.crlf else text

    def begin(self, name):
        """Names a case in the log before it runs, so that a run cut short shows which case it
        was in."""
        self.case = name
        print(f"run   {name}")
        sys.stdout.flush()

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {name}")
        else:
            self.failed += 1
            self.failures.append(f"FAIL  {name}: {detail}")
            print(self.failures[-1])
        sys.stdout.flush()

    def run(self, stdin, seconds, args=(), command=None, stdout=subprocess.PIPE, preexec=None,
            env=None):
        """Runs the program (or `command`) with `stdin`: bytes to write, or a file to read.
        Raises subprocess.TimeoutExpired after `seconds` times the slowdown.

        Under Wine, a busy machine now and then gets status 1 with nothing on either stream: the
        loader ran nothing, since the program always says on standard error why it ends with
        status 1. Such a run, of bytes that can be given again, is said in the log and made once
        more; the second run's outcome is the case's."""
        done = self.run_once(stdin, seconds, args, command, stdout, preexec, env)
        if self.crlf and isinstance(stdin, bytes) and stdout == subprocess.PIPE and \
                done.returncode == 1 and not done.stdout and not done.stderr:
            self.loader_failures += 1
            print(f"again {self.case}: status 1 with nothing written, the loader's; run once more",
                  flush=True)
            done = self.run_once(stdin, seconds, args, command, stdout, preexec, env)
        return done

    def run_once(self, stdin, seconds, args, command, stdout, preexec, env):
        feed = stdin if isinstance(stdin, bytes) else None
        started = time.monotonic()
        proc = subprocess.Popen(command or self.command + list(args),
                                stdin=subprocess.PIPE if feed is not None else stdin,
                                stdout=stdout, stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=preexec, env=env)
        try:
            out, err = proc.communicate(feed, timeout=seconds * self.slow)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            raise
        finally:
            took = time.monotonic() - started
            if took / (seconds * self.slow) > self.nearest[0]:
                self.nearest = (took / (seconds * self.slow), took, seconds * self.slow, self.case)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out or b"", err)

    def expect_session(self, name, stdin, output, seconds=SESSION_SECONDS, args=(),
                       steps_shown=False):
        """Runs one session and compares everything it writes; it ends with status 0. With
        `steps_shown`, the lines that show steps are taken out first, and each must show a
        visible character."""
        self.begin(name)
        try:
            done = self.run(stdin, seconds, args)
        except subprocess.TimeoutExpired:
            self.check(name, False, f"no end within {seconds * self.slow:g} s")
            return
        want = self.expected(PROMPT + output)
        problems = []
        if steps_shown and done.stdout.startswith(self.expected(PROMPT)):
            rest, raw = without_steps(done.stdout[len(self.expected(PROMPT)):])
            done.stdout = self.expected(PROMPT) + rest
            if raw:
                problems.append(f"steps show raw bytes: {show(b''.join(raw))}")
        if done.stdout != want:
            problems.append(f"stdout {show(done.stdout)} != {show(want)}")
        if done.returncode != 0:
            problems.append(f"status {done.returncode}")
        if done.stderr:
            problems.append(f"stderr {show(done.stderr)}")
        self.check(name, not problems, "; ".join(problems))

    def expect_command(self, name, args, status, stdout, stderr=b"", env=None):
        """Runs the program with `args` and standard input from a file, which it must not read;
        `stdout` is the bytes expected there, or a function that says whether they are right."""
        self.begin(name)
        with tempfile.TemporaryFile() as stdin:
            stdin.write(b"12+e\nn\n")
            stdin.seek(0)
            try:
                done = self.run(stdin, SESSION_SECONDS, args, env=env)
            except subprocess.TimeoutExpired:
                self.check(name, False, f"no end within {SESSION_SECONDS * self.slow:g} s")
                return
            # The program shares the file's offset with this process.
            read = stdin.tell()
        problems = []
        if callable(stdout) and not stdout(done.stdout):
            problems.append(f"stdout {show(done.stdout)}")
        if not callable(stdout) and done.stdout != self.expected(stdout):
            problems.append(f"stdout {show(done.stdout)} != {show(self.expected(stdout))}")
        if done.stderr != self.expected(stderr):
            problems.append(f"stderr {show(done.stderr)} != {show(self.expected(stderr))}")
        if done.returncode != status:
            problems.append(f"status {done.returncode}, not {status}")
        if read:
            problems.append(f"read {read} bytes of standard input")
        self.check(name, not problems, "; ".join(problems))

    def summary(self):
        share, took, limit, case = self.nearest
        nearest = (f"; the run nearest its limit took {took:.2f} s of {limit:g} s ({share:.0%}): "
                   f"{case}" if took else "")
        again = (f"; {self.loader_failures} run(s) made again after the loader ran nothing"
                 if self.loader_failures else "")
        return "".join(line[:2000] + "\n" for line in self.failures) + \
            f"{self.passed} passed, {self.failed} failed{nearest}{again}"
