#!/usr/bin/env python3
"""End-to-end tests of the line editor and signals: the program at a UTF-8 pseudo-terminal,
started by a shell that holds the terminal as its controlling one, as a login shell does.

  editor_signals_test.py --exe PATH [--slow F]

A signal that ends the program (SIGTERM, SIGINT, SIGHUP) sent to the program alone ends it alone,
with the terminal as it was before the line was read: a trap of the shell that started it does
not run. So do SIGTERM and SIGINT within a second while another program reads the same terminal
and takes every key, and the program never waits for a key with them blocked. SIGTSTP stops it
with the terminal put back, and after `fg` the line is drawn again and typing goes on. A change
of the terminal's size in the middle of a line, and a terminal left non-blocking whose first keys
another program takes, end nothing. At a terminal it may not open again (another user's), the
program has no editor, and reads lines as from a file. Every wait polls for the state it waits
for, and lasts at most a few seconds. Prints one line per case, then each failure's line again
and a closing 'N passed, N failed' line.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # tests run in the source tree: leave no __pycache__ there
from p2p_e2e import SESSION_SECONDS, Runner, kill_group, show

# What the shell says when the program has ended or stopped, and when a trap of its own runs.
ENDED = re.compile(rb"exit (\d+)\r\n")
STOPPED = re.compile(rb"stopped (\d+)\r\n")
TRAPPED = b"the shell got"

# The shell around the program. Without job control, the program runs in the shell's own process
# group, so that a signal sent to the group reaches the shell's traps.
TRAPPING_SHELL = """
for name in TERM INT HUP; do trap "echo the shell got $name" $name; done
"$@"
echo "exit $?"
exec sleep 600
"""
# With job control, as at an interactive shell: the program runs in a process group of its own,
# which SIGTSTP stops (a group whose parent is outside the session would not stop), and `fg`
# continues it in the foreground once the test has looked at the terminal and typed a line.
JOB_CONTROL_SHELL = """
set -m
"$@"
echo "stopped $?"
read go
fg >/dev/null
echo "exit $?"
exec sleep 600
"""


# The program started beside another that reads the same terminal, from the open file
# description standard input shares, and takes every key it can.
BESIDE_A_READER = ["sh", "-c", 'exec 3<&0; cat <&3 >/dev/null & exec "$@"', "sh"]
# The keys typed while another program reads the terminal. Each wakes both, and the program
# finds one in a few gone when it reads (within the first fourteen in every run seen, Linux 6.18).
KEYS_TAKEN = 16
# The program started beside another that opens the terminal again and takes the first
# KEYS_TAKEN keys.
BESIDE_A_BRIEF_READER = ["sh", "-c",
                         f'dd bs=1 count={KEYS_TAKEN} </dev/tty >/dev/null 2>&1 & exec "$@"', "sh"]
# The longest a signal that ends the program may take to end it, in seconds.
SIGNAL_SECONDS = 1.0


def take_terminal():
    """In the shell's process, before it starts: its terminal (standard input) becomes the
    controlling terminal of the session it leads."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def bytes_read(pid):
    """The bytes that process `pid` has read so far; 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/io") as io:
            return int(next(line for line in io if line.startswith("rchar:")).split()[1])
    except OSError:
        return 0


def sleeps_blocking(pid, sig):
    """Whether process `pid` sleeps with `sig` blocked."""
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
    except OSError:
        return False
    return fields["State"].split()[0] == "S" and int(fields["SigBlk"], 16) >> (sig - 1) & 1 == 1


def alive(pid):
    """Whether process `pid` runs, or sleeps: neither gone nor a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


class ShellAtTerminal:
    """A shell running `script` with the program's command as its arguments, on a pseudo-terminal
    of its own, 80 columns by 24 lines; `transcript` is everything the terminal received. Each
    wait lasts at most `seconds`."""

    def __init__(self, script, command, seconds, nonblocking=False):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        if nonblocking:
            # Shared with every process that has the terminal open from here.
            flags = fcntl.fcntl(slave, fcntl.F_GETFL)
            fcntl.fcntl(slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        self.mode = termios.tcgetattr(self.master)  # the terminal's mode before the program
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                       "TERM": "xterm"}
        self.shell = subprocess.Popen(["sh", "-c", script, "sh"] + command, stdin=slave,
                                      stdout=slave, stderr=slave, env=environment,
                                      start_new_session=True, preexec_fn=take_terminal)
        os.close(slave)
        self.seconds = seconds
        self.transcript = b""

    def wait_until(self, ready, seconds=None):
        """Reads what the terminal shows until `ready()` holds; whether it did in time (within
        `seconds`, if given)."""
        deadline = time.monotonic() + (self.seconds if seconds is None else seconds)
        while not ready():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if select.select([self.master], [], [], min(left, 0.05))[0]:
                try:
                    self.transcript += os.read(self.master, 4096)
                except OSError:  # every process holding the terminal has gone
                    return ready()
        return True

    def shows(self, pattern, start=0, seconds=None):
        """Waits until the transcript from `start` holds `pattern` (bytes or a compiled regular
        expression); the match, or None."""
        def find():
            if isinstance(pattern, bytes):
                return pattern in self.transcript[start:]
            return pattern.search(self.transcript, start)
        self.wait_until(lambda: bool(find()), seconds)
        return find() or None

    def child(self, parent):
        """The process id of a child of `parent`, or None if it has none in time."""
        found = []

        def child():
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open(f"/proc/{entry}/stat", "rb") as stat:
                            fields = stat.read().rsplit(b")", 1)[1].split()
                    except OSError:
                        continue
                    if int(fields[1]) == parent:
                        found.append(int(entry))
                        return True
            return False
        self.wait_until(child)
        return found[0] if found else None

    def program(self):
        """The program's process id: the shell's one child."""
        return self.child(self.shell.pid)

    def waiting(self, pid):
        """Waits until the program sleeps, waiting for a key."""
        def sleeping():
            try:
                with open(f"/proc/{pid}/stat", "rb") as stat:
                    return stat.read().rsplit(b")", 1)[1].split()[0] == b"S"
            except OSError:
                return False
        return self.wait_until(sleeping)

    def taken(self, pids, before):
        """Waits until processes `pids` have read more bytes between them than `before`."""
        return self.wait_until(lambda: sum(bytes_read(pid) for pid in pids) > before)

    def editing(self):
        """Waits until the terminal is in the editor's hands: not in canonical mode."""
        return self.wait_until(lambda: not termios.tcgetattr(self.master)[3] & termios.ICANON)

    def type(self, keys, editor=True):
        """Types `keys` once the editor waits for them: typed earlier, the terminal itself
        would echo them. Without `editor`, types them at once."""
        if not editor or self.editing():
            os.write(self.master, keys)

    def begin_line(self):
        """Types the start of an expression and waits until the program waits for more: its
        process id, or None if it never does."""
        pid = self.program()
        self.type(b"12+")
        if pid is None or not self.shows(b"12+") or not self.waiting(pid):
            return None
        return pid

    def session_ends(self, keys, prefix, start, unseen, editor=True):
        """Types `keys`, which end an expression, and `n` to the question (at the editor, or
        without `editor` at once): the problems if the terminal from `start` does not show
        `prefix` and the question (`unseen`), or the program does not end with status 0."""
        problems = []
        self.type(keys, editor)
        if not self.shows(prefix + b"\r\nTry again?(y/n)\r\n", start):
            problems.append(unseen)
        self.type(b"n\r", editor)
        ended = self.shows(ENDED, start)
        if not ended or ended.group(1) != b"0":
            problems.append(f"ended with {ended.group(0) if ended else 'nothing'}")
        return problems

    def close(self):
        kill_group(self.shell)
        os.close(self.master)


def ended_alone(terminal, sig, typed, started=None, seconds=None):
    """After `sig` went to the program alone, with `typed` bytes of the transcript before it: the
    problems if the program does not end with the signal's status (within `seconds`, if given), if
    the shell that started it saw the signal, or if the terminal is not left in its old mode."""
    problems = []
    ended = terminal.shows(ENDED, typed, seconds)
    if not ended:
        problems.append("the program did not end" if started is None else
                        f"still running {time.monotonic() - started:.1f} s after {sig.name}")
    elif int(ended.group(1)) != 128 + sig:
        problems.append(f"status {ended.group(1).decode()}, not {128 + sig}")
    if TRAPPED in terminal.transcript:
        problems.append("the signal reached the shell that started the program")
    if termios.tcgetattr(terminal.master) != terminal.mode:
        problems.append("the terminal is not in the mode it had before")
    return problems


def ending_signals(runner):
    """A signal that ends the program, sent to it alone in the middle of a line."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = f"{sig.name} to the program alone in the middle of a line"
        print(f"----  {name}")
        terminal = ShellAtTerminal(TRAPPING_SHELL, runner.command, SESSION_SECONDS * runner.slow)
        try:
            problems = []
            pid = terminal.begin_line()
            if pid is None:
                problems.append(f"no line being edited: {show(terminal.transcript[-120:])}")
            else:
                typed = len(terminal.transcript)
                os.kill(pid, sig)
                problems += ended_alone(terminal, sig, typed)
                if problems:
                    problems.append(f"the terminal shows {show(terminal.transcript[typed:])}")
            runner.check(name + ": it alone ends, the terminal as before", not problems,
                         "; ".join(problems))
        finally:
            terminal.close()


def keys_taken_elsewhere(terminal, pid, reader, count):
    """Types `count` keys while process `reader` reads the terminal too, each once both wait and
    until one of them has read it. A signal that ends the program must never wait with the key:
    the problems if the program is seen waiting with SIGTERM or SIGINT blocked, or ends."""
    def waits_open_to_signals(key):
        if not alive(pid):
            return f"the program ended after {key} keys"
        if not terminal.waiting(pid):
            return f"after {key} keys, the program does not wait"
        blocked = [sig.name for sig in (signal.SIGTERM, signal.SIGINT) if sleeps_blocking(pid, sig)]
        if blocked:
            return f"after {key} keys, the program waits with {' and '.join(blocked)} blocked"
        return ""

    for key in range(count):
        problem = waits_open_to_signals(key)
        if problem or not terminal.waiting(reader):
            return [problem or f"after {key} keys, the other reader does not wait"]
        before = bytes_read(reader) + bytes_read(pid)
        terminal.type(b"1", editor=False)
        if not terminal.taken((reader, pid), before):
            return [f"key {key + 1} is not read" if alive(pid)
                    else f"the program ended at key {key + 1}"]
    problem = waits_open_to_signals(count)
    return [problem] if problem else []


def beside_a_reader(runner):
    """SIGTERM, and SIGINT, while another program reads the same terminal and takes the keys:
    a key the program woke for and found gone must not leave it waiting with the signals
    blocked."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        name = f"{sig.name} while another program takes the terminal's keys"
        print(f"----  {name}")
        terminal = ShellAtTerminal(TRAPPING_SHELL, BESIDE_A_READER + runner.command,
                                   SESSION_SECONDS * runner.slow)
        try:
            problems = []
            pid = terminal.program()
            reader = terminal.child(pid) if pid is not None else None
            if reader is None or not terminal.editing() or not terminal.waiting(pid):
                problems.append(f"no line being edited: {show(terminal.transcript[-120:])}")
            else:
                problems += keys_taken_elsewhere(terminal, pid, reader, KEYS_TAKEN)
                typed = len(terminal.transcript)
                started = time.monotonic()
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    typed = 0
                    problems.append(f"the program ended before {sig.name}")
                problems += ended_alone(terminal, sig, typed, started,
                                        SIGNAL_SECONDS * runner.slow)
                if not alive(reader):
                    problems.append("the other reader has gone: its reads were made non-blocking")
                if problems:
                    problems.append(f"the terminal shows {show(terminal.transcript[typed:])}")
            runner.check(name + ": it alone ends, at once, the terminal as before", not problems,
                         "; ".join(problems))
        finally:
            terminal.close()


def stop_and_continue(runner):
    """SIGTSTP in the middle of a line, then `fg`."""
    name = "SIGTSTP in the middle of a line, then fg"
    print(f"----  {name}")
    terminal = ShellAtTerminal(JOB_CONTROL_SHELL, runner.command, SESSION_SECONDS * runner.slow)

    def problem():
        pid = terminal.begin_line()
        if pid is None:
            return "no line being edited"
        os.kill(pid, signal.SIGTSTP)
        stopped = terminal.shows(STOPPED)
        if not stopped or int(stopped.group(1)) != 128 + signal.SIGTSTP:
            return "the program did not stop"
        # The shell continues the program only once the mode has been read here.
        if termios.tcgetattr(terminal.master) != terminal.mode:
            return "stopped, the terminal is not in the mode it had before"
        terminal.type(b"\r", editor=False)  # for the shell's `read`, and then `fg`
        if not terminal.shows(b"12+", stopped.end()):
            return "continued, the line is not drawn again"
        terminal.type(b"3*e\r")
        if not terminal.shows(b"*+123\r\nTry again?(y/n)\r\n", stopped.end()):
            return "typing does not go on with the line"
        terminal.type(b"n\r")
        ended = terminal.shows(ENDED, stopped.end())
        if not ended or ended.group(1) != b"0":
            return f"ended with {ended.group(0) if ended else 'nothing'}"
        return ""

    try:
        found = problem()
        runner.check(name + ": stopped with the terminal as before, then the line goes on",
                     not found,
                     f"{found}; the terminal shows {show(terminal.transcript[-200:])}")
    finally:
        terminal.close()


def resized(runner):
    """The terminal's size changes in the middle of a line: the kernel sends SIGWINCH."""
    name = "the terminal resized in the middle of a line"
    print(f"----  {name}")
    terminal = ShellAtTerminal(TRAPPING_SHELL, runner.command, SESSION_SECONDS * runner.slow)
    try:
        problems = []
        if terminal.begin_line() is None:
            problems.append(f"no line being edited: {show(terminal.transcript[-120:])}")
        else:
            typed = len(terminal.transcript)
            fcntl.ioctl(terminal.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 50, 0, 0))
            if not terminal.shows(b"12+", typed):
                problems.append("the line is not drawn again")
            problems += terminal.session_ends(b"3*e\r", b"*+123", typed,
                                              "typing does not go on with the line")
            if problems:
                problems.append(f"the terminal shows {show(terminal.transcript[typed:])}")
        runner.check(name + ": the line goes on", not problems, "; ".join(problems))
    finally:
        terminal.close()


def nonblocking(runner):
    """A terminal that another program left non-blocking, whose first keys a program beside this
    one takes: the program wakes for keys that are gone when it reads them."""
    name = "a terminal left non-blocking, its first keys taken by another program"
    print(f"----  {name}")
    terminal = ShellAtTerminal(TRAPPING_SHELL,
                               BESIDE_A_BRIEF_READER + runner.command,
                               SESSION_SECONDS * runner.slow, nonblocking=True)
    try:
        problems = []
        pid = terminal.program()
        reader = terminal.child(pid) if pid is not None else None
        if reader is None or not terminal.editing():
            problems.append("no line being edited")
        else:
            problems += keys_taken_elsewhere(terminal, pid, reader, KEYS_TAKEN)
        if not problems:
            if not terminal.wait_until(lambda: not alive(reader)):
                problems.append(f"the other reader still reads after {KEYS_TAKEN} keys")
            problems += terminal.session_ends(b"12+e\r", b"+12", len(terminal.transcript),
                                              "the expression is not converted")
        if problems:
            problems.append(f"the terminal shows {show(terminal.transcript[-200:])}")
        runner.check(name + ": waited for, the session as on any terminal", not problems,
                     "; ".join(problems))
    finally:
        terminal.close()


def another_users_terminal(runner):
    """The program run by another user at a terminal that user may write to, through the
    descriptors it was given, but not open again for reading: no editor, and the terminal reads
    the lines itself, as from a file."""
    name = "another user's terminal, which the program may not open again"
    print(f"----  {name}")
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print(f"skip  {name}: run as root with setpriv, to run the program as nobody")
        return
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    terminal = ShellAtTerminal(TRAPPING_SHELL, as_nobody + runner.command,
                               SESSION_SECONDS * runner.slow)
    try:
        problems = []
        pid = terminal.program()
        if pid is None or not terminal.shows(b"):") or not terminal.waiting(pid):
            problems.append("no prompt")
        elif termios.tcgetattr(terminal.master) != terminal.mode:
            problems.append("the terminal is not in the mode it had before: an editor runs")
        else:
            problems += terminal.session_ends(b"12+e\r", b"12+e\r\n+12", 0,
                                              "the line is not read as the terminal gives it",
                                              editor=False)
        if problems:
            problems.append(f"the terminal shows {show(terminal.transcript[-200:])}")
        runner.check(name + ": read as a file is", not problems, "; ".join(problems))
    finally:
        terminal.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--slow", type=float, default=1.0,
                        help="multiplies every time limit, for a program run under something slow")
    options = parser.parse_args()
    runner = Runner([options.exe], False, options.slow)
    ending_signals(runner)
    beside_a_reader(runner)
    stop_and_continue(runner)
    resized(runner)
    nonblocking(runner)
    another_users_terminal(runner)
    print(runner.summary())
    return 1 if runner.failed else 0


if __name__ == "__main__":
    sys.exit(main())
