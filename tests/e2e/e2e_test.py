#!/usr/bin/env python3
"""End-to-end tests of the built postfix2prefix: bytes in on standard input, bytes compared on
standard output, the exit status, and an empty standard error.

  e2e_test.py --exe PATH [--wrapper CMD] [--crlf] SUITE...

SUITE is one or more of: table (the console behaviour table), pipe (a conversation through an
open pipe, line by line), hostile (every byte, huge lines, closed and failing streams, deep
chains, exhausted memory unless --sanitized: Linux only), leaks (a deep tree and a mixed session, meant to run
under valgrind through --wrapper). --crlf expects every line end written as CR LF, as on
Windows. Prints one line per case and a closing 'N passed, N failed' line.
"""
import argparse
import os
import resource
import select
import shlex
import subprocess
import sys
import tempfile
import threading
import time

PROMPT = b"Input the Express(\xca\xe4\xc8\xeb 'e'\xb1\xea\xca\xb6\xbd\xe1\xca\xf8):"
AGAIN = b"Try again?(y/n)\n"
UNKNOWN = b"Unknow Character!\n"
SYNTAX = b"Syntactic Error!\n"


class Runner:
    def __init__(self, command, crlf, sanitized):
        self.command = command
        self.crlf = crlf
        self.sanitized = sanitized
        self.passed = 0
        self.failed = 0

    def expected(self, text):
        return text.replace(b"\n", b"\r\n") if self.crlf else text

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {name}")
        else:
            self.failed += 1
            print(f"FAIL  {name}: {detail}")
        sys.stdout.flush()

    def run(self, stdin_bytes, args=(), timeout=120, **kwargs):
        return subprocess.run(self.command + list(args), input=stdin_bytes,
                              capture_output=True, timeout=timeout, **kwargs)

    def expect_session(self, name, stdin_bytes, output, status=0, args=()):
        """Runs one session and compares everything it writes."""
        try:
            done = self.run(stdin_bytes, args)
        except subprocess.TimeoutExpired:
            self.check(name, False, "timed out")
            return
        want = self.expected(PROMPT + output)
        problems = []
        if done.stdout != want:
            problems.append(f"stdout {show(done.stdout)} != {show(want)}")
        if done.returncode != status:
            problems.append(f"status {done.returncode} != {status}")
        if done.stderr:
            problems.append(f"stderr {show(done.stderr)}")
        self.check(name, not problems, "; ".join(problems))


def show(data, limit=160):
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + f"...({len(data)} bytes)"


# name, standard input, standard output after the prompt. Every session ends with status 0.
TABLE = [
    ("spec example", b"12+3*e\nn\n", b"*+123\n" + AGAIN),
    ("one operator", b"12+e\nn\n", b"+12\n" + AGAIN),
    ("lone digit gets an empty line", b"5e\nn\n", b"5\n\n" + AGAIN),
    ("blanks between characters", b"1 2 + e\nn\n", b"+12\n" + AGAIN),
    ("every blank is skipped", b"1\t2\x0b+\x0c3\r*  e \t\nn\n", b"*+123\n" + AGAIN),
    ("expression over several lines", b"12\n+e\nn\n", b"+12\n" + AGAIN),
    ("blank lines inside an expression", b"1\n\n\n2\n\n-\n\ne\nn\n", b"-12\n" + AGAIN),
    ("unknown character drops the line", b"1x2+e\nn\n", UNKNOWN + AGAIN),
    ("answer read from the line after an error", b"1x2+e y\ny\n34*e\nn\n",
     UNKNOWN + AGAIN + b"*34\n" + AGAIN),
    ("end marker alone", b"e\nn\n", SYNTAX + AGAIN),
    ("two operands left", b"12e\nn\n", SYNTAX + AGAIN),
    ("operator first", b"+12e\nn\n", SYNTAX + AGAIN),
    ("infix rejected", b"1+2e\nn\n", SYNTAX + AGAIN),
    ("upper-case E is unknown", b"12+E\nn\n", UNKNOWN + AGAIN),
    ("answers on the expression line", b"12+e y 34*e n", b"+12\n" + AGAIN + b"*34\n" + AGAIN),
    ("yes ends the next expression at once", b"12+e\nyes 34*e\ny\n34*e\nn\n",
     b"+12\n" + AGAIN + SYNTAX + AGAIN + b"*34\n" + AGAIN),
    ("upper-case Y continues", b"12+e\nY\n5e\nn\n", b"+12\n" + AGAIN + b"5\n\n" + AGAIN),
    ("N ends", b"12+e\nN\n5e\ny\n", b"+12\n" + AGAIN),
    ("a digit answer ends", b"12+e\n7\n5e\n", b"+12\n" + AGAIN),
    ("only the first character of an answer counts", b"12+e\nyn 5e\nno\n",
     b"+12\n" + AGAIN + UNKNOWN + AGAIN),
    ("end of input in an expression", b"12+", b"+12\n" + AGAIN),
    ("end of input in a lone digit", b"7", b"7\n\n" + AGAIN),
    ("end of input at the question", b"12+e\n", b"+12\n" + AGAIN),
    ("end of input after yes", b"12+e\ny\n", b"+12\n" + AGAIN + SYNTAX + AGAIN),
    ("end of input in an unfinished expression", b"12+e\ny\n3", b"+12\n" + AGAIN + b"3\n\n" + AGAIN),
    ("end of input right after an error", b"1x", UNKNOWN + AGAIN),
    ("empty input", b"", SYNTAX + AGAIN),
    ("blank input", b" \t\n\r\n  \n", SYNTAX + AGAIN),
    ("first GBK byte is unknown", b"1\xca\xe42+e\nn\n", UNKNOWN + AGAIN),
    ("byte 0x80 is unknown", b"\x80\nn\n", UNKNOWN + AGAIN),
    ("byte 0xA0 is not blank", b"1\xa02+e\nn\n", UNKNOWN + AGAIN),
    ("byte 0xFF is unknown", b"12+\xff\nn\n", UNKNOWN + AGAIN),
    ("NUL is unknown", b"1\x002+e\nn\n", UNKNOWN + AGAIN),
    ("byte 0x85 is not blank", b"12\x85+e\ny\n12+e\nn\n", UNKNOWN + AGAIN + b"+12\n" + AGAIN),
    ("CRLF line ends", b"12+e\r\ny\r\n34*\r\n5/e\r\nn\r\n",
     b"+12\n" + AGAIN + b"/*345\n" + AGAIN),
    ("CRLF line dropped after an error", b"1x\r\ny\r\n12+e\r\nn\r\n",
     UNKNOWN + AGAIN + b"+12\n" + AGAIN),
    ("abandoned operands never join the next expression", b"1+\ny\n2+e\nn\n",
     SYNTAX + AGAIN + SYNTAX + AGAIN),
    ("unclosed expression does not leak into the next", b"12e\ny\n+e\nn\n",
     SYNTAX + AGAIN + SYNTAX + AGAIN),
    ("several attempts", b"12+e\ny\n1x\ny\n5e\ny\n12-34-/e\nn\n",
     b"+12\n" + AGAIN + UNKNOWN + AGAIN + b"5\n\n" + AGAIN + b"/-12-34\n" + AGAIN),
    ("deep left chain", b"1" + b"2+" * 1000 + b"e\nn\n",
     b"+" * 1000 + b"1" + b"2" * 1000 + b"\n" + AGAIN),
    ("deep right chain", b"1" * 1001 + b"+" * 1000 + b"e\nn\n",
     b"+1" * 1000 + b"1\n" + AGAIN),
]


def suite_table(runner):
    for name, stdin_bytes, output in TABLE:
        runner.expect_session(name, stdin_bytes, output)
    runner.expect_session("command-line arguments are ignored", b"12+e\nn\n", b"+12\n" + AGAIN,
                          args=["--help", "x", "5e"])


class Conversation:
    """The program on the far side of two open pipes; each read waits at most `timeout` s."""

    def __init__(self, command, timeout=20):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.timeout = timeout
        self.buffer = b""

    def read_exactly(self, want):
        deadline = time.monotonic() + self.timeout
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


def suite_pipe(runner):
    conversation = Conversation(runner.command)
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
    conversation.send(b"n\n")
    conversation.proc.stdin.close()
    try:
        status = conversation.proc.wait(timeout=20)
        rest = conversation.proc.stdout.read()
        err = conversation.proc.stderr.read()
        runner.check("pipe conversation ends on n", status == 0 and not rest and not err,
                     f"status {status}, more output {show(rest)}, stderr {show(err)}")
    except subprocess.TimeoutExpired:
        conversation.proc.kill()
        runner.check("pipe conversation ends on n", False, "did not end")


def run_measured(command, feed, stdout=subprocess.PIPE, timeout=120, preexec=None):
    """Runs `command` under GNU time, writing the chunks of `feed` to its standard input from a
    thread, and returns (status, stdout bytes, stderr bytes, peak resident kilobytes). GNU time
    measures a child it forks itself, so this process's own size does not count."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
                                preexec_fn=preexec)

        def writer():
            try:
                for chunk in feed:
                    proc.stdin.write(chunk)
                proc.stdin.close()
            except (BrokenPipeError, ValueError):
                pass

        threading.Thread(target=writer, daemon=True).start()
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        out = proc.stdout.read() if stdout == subprocess.PIPE else b""
        err = proc.stderr.read()
        proc.wait()
        timer.cancel()
        lines = report.read().split()
        return proc.returncode, out or b"", err, int(lines[-1]) if lines else -1


def suite_hostile(runner):
    # Every byte value, inside an expression and as the answer.
    for byte in range(256):
        b = bytes([byte])
        if b not in b"0123456789+-*/e":  # the meaningful bytes have cases of their own
            inside = b"+12\n" if byte in (9, 10, 11, 12, 13, 32) else UNKNOWN
            runner.expect_session(f"byte {byte:#04x} inside an expression",
                                  b"12" + b + b"+e\ny\n12-e\nn\n",
                                  inside + AGAIN + b"-12\n" + AGAIN)
        more = b"-34\n" + AGAIN if b in (b"y", b"Y") else b""
        runner.expect_session(f"byte {byte:#04x} as the answer", b"12+e\n" + b + b"34-e\nn\n",
                              b"+12\n" + AGAIN + more)
    # A 100 MB line of junk after an error is dropped as it streams past.
    junk = b"x" * (1 << 20)
    status, out, err, peak_kb = run_measured(
        runner.command, [b"1x"] + [junk] * 100 + [b"\ny\n12+e\nn\n"])
    want = runner.expected(PROMPT + UNKNOWN + AGAIN + b"+12\n" + AGAIN)
    print(f"      peak resident memory while dropping a 100 MB line: {peak_kb} KiB")
    # A sanitizer's own bookkeeping adds some megabytes, but nothing like the line's 100 MB.
    limit_kb = (64 if runner.sanitized else 16) * 1024
    runner.check("100 MB junk line after an error is dropped in constant memory",
                 status == 0 and out == want and not err and peak_kb < limit_kb,
                 f"status {status}, stdout {show(out)}, peak {peak_kb} KiB")
    # Standard input closed outright, and standard input that is empty.
    for name, stdin in (("closed", None), ("empty", subprocess.DEVNULL)):
        if stdin is None:
            done = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh"] + runner.command,
                                  capture_output=True, timeout=30)
        else:
            done = subprocess.run(runner.command, stdin=stdin, capture_output=True, timeout=30)
        want = PROMPT + SYNTAX + AGAIN
        runner.check(f"standard input {name}",
                     done.returncode == 0 and done.stdout == want and not done.stderr,
                     f"status {done.returncode}, stdout {show(done.stdout)}")
    # Output to a full device, with an endless input: ends promptly and says it failed.
    endless = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
    try:
        with open("/dev/full", "wb") as full:
            started = time.monotonic()
            done = subprocess.run(runner.command, stdin=endless.stdout, stdout=full,
                                  stderr=subprocess.PIPE, timeout=30)
        runner.check("output to a full device ends with a non-zero status",
                     done.returncode not in (0, None) and time.monotonic() - started < 30,
                     f"status {done.returncode}")
        print(f"      exit status with /dev/full: {done.returncode}")
    except subprocess.TimeoutExpired:
        runner.check("output to a full device ends with a non-zero status", False, "spun")
    finally:
        endless.kill()
        endless.wait()
    # Output to a pipe whose reader has gone, with an endless input.
    endless = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = subprocess.run(runner.command, stdin=endless.stdout, stdout=write_end,
                              stderr=subprocess.PIPE, timeout=30)
        print(f"      exit status with no reader: {done.returncode}")
        runner.check("output to a pipe without a reader ends with a non-zero status",
                     done.returncode != 0, f"status {done.returncode}")
    except subprocess.TimeoutExpired:
        runner.check("output to a pipe without a reader ends with a non-zero status", False,
                     "spun")
    finally:
        os.close(write_end)
        endless.kill()
        endless.wait()
    # Ten million operators in a deep chain, both ways round.
    n = 10_000_000
    for name, expr, prefix in (
            ("left", b"1" + b"2+" * n, b"+" * n + b"1" + b"2" * n),
            ("right", b"1" * (n + 1) + b"+" * n, b"+1" * n + b"1")):
        done = runner.run(expr + b"e\nn\n", timeout=300)
        want = runner.expected(PROMPT + prefix + b"\n" + AGAIN)
        runner.check(f"deep {name} chain of {n} operators",
                     done.returncode == 0 and done.stdout == want and not done.stderr,
                     f"status {done.returncode}, {len(done.stdout)} bytes out")
    if runner.sanitized:
        return  # sanitizers reserve more address space than the limit below allows
    # Exhausted memory under a 256 MiB address-space limit: a clean non-zero end, the
    # output written so far intact.
    limit = 256 << 20

    def lower_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    expr = b"5e\ny\n1" + b"2+" * 4_000_000 + b"e\nn\n"
    status, out, err, _ = run_measured(runner.command, [expr], preexec=lower_limit)
    print(f"      exit status out of memory: {status}, stderr {show(err)}")
    runner.check("exhausted memory ends with a non-zero status and intact output",
                 status == 2 and out == PROMPT + b"5\n\n" + AGAIN
                 and err == b"postfix2prefix: out of memory\n",
                 f"status {status}, stdout {show(out)}, stderr {show(err)}")


def suite_leaks(runner):
    n = 100_000
    runner.expect_session(f"deep left chain of {n} operators", b"1" + b"2+" * n + b"e\nn\n",
                          b"+" * n + b"1" + b"2" * n + b"\n" + AGAIN)
    runner.expect_session(f"deep right chain of {n} operators",
                          b"1" * (n + 1) + b"+" * n + b"e\nn\n", b"+1" * n + b"1\n" + AGAIN)
    runner.expect_session("mixed session", b"12+e\ny\n1x2\ny\n12e\ny\n123++e\ny\n1+\ny\n5e\ny\n" +
                          b"1" * 1000 + b"+" * 998 + b"e\nn\n",
                          b"+12\n" + AGAIN + UNKNOWN + AGAIN + SYNTAX + AGAIN + b"+1+23\n" +
                          AGAIN + SYNTAX + AGAIN + b"5\n\n" + AGAIN + SYNTAX + AGAIN)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wrapper", default="", help="command to run the program under")
    parser.add_argument("--crlf", action="store_true", help="line ends are written as CR LF")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with sanitizers: skip the memory-limit case")
    parser.add_argument("suites", nargs="+", choices=["table", "pipe", "hostile", "leaks"])
    args = parser.parse_args()
    runner = Runner(shlex.split(args.wrapper) + [args.exe], args.crlf, args.sanitized)
    for suite in args.suites:
        globals()["suite_" + suite](runner)
    print(f"{runner.passed} passed, {runner.failed} failed")
    return 1 if runner.failed else 0


if __name__ == "__main__":
    sys.exit(main())
