#!/usr/bin/env python3
"""End-to-end benchmark of postfix2prefix on generated expressions.

For every shape (left-deep chain, right-deep chain, balanced, random) and size, it generates an
input and the exact output expected, then times whole runs of the program: from starting the
process to its exit, with standard input read from a file and standard output written to a file,
both on a memory-backed file system where there is one (/dev/shm). Nothing reads the output while
the program runs; each run's output file is compared with the expected bytes after the run.

Measured per run: the wall time (GNU time starts the program, adding about a millisecond to
every program alike, which weighs in the ratios of runs of a few milliseconds), and the peak resident memory of the process (its maximum resident set
size, as GNU time reports it). Printed per input: the median and
the best of the timed runs, the input throughput at the best time, and the peak memory per input
token (an operand or an operator).

First the machine's memory is measured (bench/machine.cpp, --machine PATH, or --machine= for
none): the latency of a random access and the bandwidth of memcpy, since the ratios to other
programs move with them from one machine to another.

Beside it, other programs are timed on the same inputs: the floor program built from bench/floor.cpp
(the same bytes for valid input without a tree; --floor PATH, or --floor= for none), and every
--compare PATH. All run in turn, A B A B, so that all share the machine's moment; for each other
program the ratios of the medians and of the bests (the program's time over the other's) are
printed, and the median of the pairwise ratios of the runs made in the same round (x pair).
Each program first runs --warmup times untimed on each input (also in turn): on a
virtual machine, memory a process has freed is slow to touch again once the host has taken it
back, and a run after a pause pays for that.

Then the filter (--batch) against the session on the same expressions, run in turn: a file of
--batch-lines short expressions (1 to 8 operands each), one a line for the filter and each with
'e' and the answer y for the session; and one random expression of --batch-operands operands,
on one line for the filter and with 'e' and n for the session. Printed per input: the filter's
median, best and peak memory per input token, the session's, and the ratios (the filter's time
over the session's).

  run_bench.py [--exe PATH] [--gen PATH] [--floor PATH] [--machine PATH] [--sizes 1e6,1e7]
               [--shapes left,right,balanced,random] [--runs 5] [--warmup 1] [--seed 1]
               [--blanks] [--compare PATH]... [--batch-lines 1e6] [--batch-operands 1e7]
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHAPES = ["left", "right", "balanced", "random"]


def run_once(program, input_path, output_path, report_path, args=()):
    """One run: (wall seconds, peak resident bytes, exit status). GNU time starts the program
    and reports its peak: a child forked from this Python process would count Python's own
    memory in its peak."""
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        started = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report_path, program]
                              + list(args),
                              stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - started
    with open(report_path) as report:
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib * 1024, done.returncode


class Timings:
    def __init__(self):
        self.walls = []
        self.peak = 0

    def add(self, wall, peak):
        self.walls.append(wall)
        self.peak = max(self.peak, peak)

    @property
    def median(self):
        return statistics.median(self.walls)

    @property
    def best(self):
        return min(self.walls)


def pairwise_ratio(mine, other):
    """The median of the ratios of the runs made in the same round, the program's over the
    other's: runs next to each other share the machine's moment, so this ratio moves least when
    the machine's speed drifts during the benchmark."""
    return statistics.median(a / b for a, b in zip(mine.walls, other.walls))


def batch_rows(args, scratch):
    """Times the filter against the session on the same expressions, in turn; returns how many
    runs gave wrong output."""
    cases = [(label, shape, int(float(n))) for label, shape, n in
             (("short lines", "lines", args.batch_lines),
              ("one line", "random", args.batch_operands)) if int(float(n)) > 0]
    if not cases:
        return 0
    print("filter (--batch) against the session on the same expressions, in turn:")
    print(f"{'input':<12}{'count':>10}{'MB in':>7}{'median s':>10}{'best s':>8}{'B/token':>8}"
          f" | session: {'med s':>6}{'best s':>7}{'B/token':>8}{'x med':>7}{'x best':>7}"
          f"{'x pair':>7}")
    failures = 0
    output_path = os.path.join(scratch, "out.txt")
    report_path = os.path.join(scratch, "time.txt")
    for label, shape, n in cases:
        forms = []
        for form, extra in (("batch", ["--batch"]), ("session", [])):
            input_path = os.path.join(scratch, f"{form}-in.txt")
            expected_path = os.path.join(scratch, f"{form}-expected.txt")
            subprocess.run([args.gen, shape, str(n), str(args.seed), input_path, expected_path]
                           + (["--batch"] if extra else []), check=True)
            forms.append((input_path, expected_path, extra, Timings()))
        size_mb = os.path.getsize(forms[0][0]) / 1e6
        # Every byte of the filter's input but the line ends is a token.
        with open(forms[0][0], "rb") as batch_input:
            tokens = len(batch_input.read().replace(b"\n", b""))
        for run in range(args.warmup + args.runs):
            for input_path, expected_path, extra, timings in forms:
                wall, peak, status = run_once(args.exe, input_path, output_path, report_path,
                                              extra)
                if status != 0 or not filecmp.cmp(output_path, expected_path, shallow=False):
                    failures += 1
                    print(f"WRONG OUTPUT: {args.exe} {' '.join(extra)} on {label} {n}"
                          f" (status {status})", file=sys.stderr)
                if run >= args.warmup:
                    timings.add(wall, peak)
        batch, session = forms[0][3], forms[1][3]
        print(f"{label:<12}{n:>10}{size_mb:>7.1f}{batch.median:>10.3f}{batch.best:>8.3f}"
              f"{batch.peak / tokens:>8.1f} |          {session.median:>6.3f}{session.best:>7.3f}"
              f"{session.peak / tokens:>8.1f}{batch.median / session.median:>7.2f}"
              f"{batch.best / session.best:>7.2f}{pairwise_ratio(batch, session):>7.2f}",
              flush=True)
    return failures


def scratch_root():
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default=os.path.join(ROOT, "build/bench/app/postfix2prefix"))
    parser.add_argument("--gen", default=os.path.join(ROOT, "build/bench/bench/p2p_gen"))
    parser.add_argument("--sizes", default="1e6,1e7", help="operand counts")
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each program")
    parser.add_argument("--warmup", type=int, default=1,
                        help="untimed runs of each program on each input first")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--blanks", action="store_true", help="random blanks between tokens")
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/bench/bench/p2p_floor"),
                        help="the floor program, run in turn with the others; empty for none")
    parser.add_argument("--machine", default=os.path.join(ROOT, "build/bench/bench/p2p_machine"),
                        help="the program that measures the machine's memory, run once first;"
                             " empty for none")
    parser.add_argument("--compare", action="append", default=[],
                        help="another program, run in turn with the others; may be repeated")
    parser.add_argument("--batch-lines", default="1e6",
                        help="short expressions in the filter's file of lines; 0 for none")
    parser.add_argument("--batch-operands", default="1e7",
                        help="operands of the filter's one long line; 0 for none")
    args = parser.parse_args()

    sizes = [int(float(s)) for s in args.sizes.split(",")]
    shapes = args.shapes.split(",")
    others = ([args.floor] if args.floor else []) + args.compare
    programs = [args.exe] + others
    results = {}
    failures = 0
    if args.machine:
        # The ratios move with the memory's speed: its figures go beside them.
        print(subprocess.run([args.machine], check=True, capture_output=True,
                             text=True).stdout.strip(), flush=True)
    print(f"program: {args.exe}")
    for index, other in enumerate(others, 1):
        print(f"other {index}: {other}")
    print(f"per input: {args.warmup} untimed run(s), then {args.runs} timed runs of each program"
          + (", in turn (A B A B)" if others else "")
          + "; wall time of the whole process, stdin and stdout on files"
          + " in memory; every output checked after its run")
    header = f"{'shape':<9}{'operands':>10}{'MB in':>7}{'median s':>10}{'best s':>8}" \
             f"{'MB/s':>7}{'B/token':>8}"
    for index, _ in enumerate(others, 1):
        header += f" | {index}: {'med s':>6}{'best s':>7}{'B/token':>8}{'x med':>7}{'x best':>7}" \
                  f"{'x pair':>7}"
    print(header)
    with tempfile.TemporaryDirectory(dir=scratch_root()) as scratch:
        input_path = os.path.join(scratch, "in.txt")
        expected_path = os.path.join(scratch, "expected.txt")
        output_path = os.path.join(scratch, "out.txt")
        report_path = os.path.join(scratch, "time.txt")
        for n in sizes:
            for shape in shapes:
                extra = ["--blanks"] if args.blanks else []
                subprocess.run([args.gen, shape, str(n), str(args.seed), input_path,
                                expected_path] + extra, check=True)
                size_mb = os.path.getsize(input_path) / 1e6
                tokens = 2 * n - 1
                # By position, so that a program compared with itself still gives two rows.
                timings = [Timings() for _ in programs]
                for run in range(args.warmup + args.runs):
                    for index, program in enumerate(programs):
                        wall, peak, status = run_once(program, input_path, output_path,
                                                         report_path)
                        if status != 0 or not filecmp.cmp(output_path, expected_path,
                                                          shallow=False):
                            failures += 1
                            print(f"WRONG OUTPUT: {program} on {shape} {n} (status {status})",
                                  file=sys.stderr)
                        if run >= args.warmup:
                            timings[index].add(wall, peak)
                mine = timings[0]
                results[(shape, n)] = mine
                row = f"{shape:<9}{n:>10}{size_mb:>7.1f}{mine.median:>10.3f}{mine.best:>8.3f}" \
                      f"{size_mb / mine.best:>7.1f}{mine.peak / tokens:>8.1f}"
                for other in timings[1:]:
                    row += f" |    {other.median:>6.3f}{other.best:>7.3f}" \
                           f"{other.peak / tokens:>8.1f}" \
                           f"{mine.median / other.median:>7.2f}{mine.best / other.best:>7.2f}" \
                           f"{pairwise_ratio(mine, other):>7.2f}"
                print(row, flush=True)
        failures += batch_rows(args, scratch)
    for shape in shapes:
        for small, large in zip(sizes, sizes[1:]):
            a, b = results[(shape, small)], results[(shape, large)]
            print(f"growth {shape:<9} {small:>9} -> {large:<9} for size x{large / small:.0f}: "
                  f"median x{b.median / a.median:.1f}, best x{b.best / a.best:.1f}")
    print("all outputs matched" if failures == 0 else f"{failures} runs gave wrong output")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
