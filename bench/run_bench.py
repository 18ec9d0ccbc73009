#!/usr/bin/env python3
"""End-to-end benchmark of postfix2prefix on generated expressions.

For every shape (left-deep chain, right-deep chain, balanced, random) and size, it generates
an input and its expected output, runs the program several times on it (standard input from the
file, standard output checked against the expected bytes every run), and
prints the median wall time, the throughput in input MB/s, and the peak resident memory per
input token (from the child's maximum resident size, measured by GNU time). The output is
checked by hashing it as it streams through a pipe. With --compare, a
second program is run on the same inputs right after the first, and the ratio of the times is
printed beside them. Each program runs untimed on each input first (--warmup) and then its timed
runs back to back: on a virtual machine, memory that a process frees is slow to touch again once
the host has taken it back, and a run after a pause pays for that, so the figures are those of a
program in steady use.

  run_bench.py [--exe PATH] [--gen PATH] [--sizes 1e5,1e6,1e7] [--runs 5] [--compare PATH]
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHAPES = ["left", "right", "balanced", "random"]


def digest_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).digest()


def run_once(program, input_path, expected_digest, scratch):
    """One run: (wall seconds, peak resident bytes, output correct). The output is hashed as it
    streams through a pipe, so no run leaves tens of megabytes of dirty file pages behind."""
    report = os.path.join(scratch, "time.txt")
    digest = hashlib.sha256()
    with open(input_path, "rb") as stdin:
        started = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, program],
                                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while chunk := proc.stdout.read(1 << 20):
            digest.update(chunk)
        status = proc.wait()
        wall = time.perf_counter() - started
    with open(report) as f:
        peak_kb = int(f.read().split()[-1])
    return wall, peak_kb * 1024, status == 0 and digest.digest() == expected_digest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default=os.path.join(ROOT, "build/bench/app/postfix2prefix"))
    parser.add_argument("--gen", default=os.path.join(ROOT, "build/bench/bench/p2p_gen"))
    parser.add_argument("--sizes", default="1e5,1e6,1e7", help="operand counts")
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1,
                        help="untimed runs of each program on each input first")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--blanks", action="store_true", help="random blanks between tokens")
    parser.add_argument("--compare", help="a second program to time on the same inputs")
    args = parser.parse_args()

    sizes = [int(float(s)) for s in args.sizes.split(",")]
    programs = [args.exe] + ([args.compare] if args.compare else [])
    medians = {}
    failures = 0
    header = f"{'shape':<9}{'operands':>10}{'tokens':>10}{'input MB':>10}{'median s':>10}" \
             f"{'MB/s':>9}{'B/token':>9}"
    if args.compare:
        header += f"{'other s':>10}{'other B/t':>10}{'ratio':>7}"
    print(f"program: {args.exe}" + (f"\nother:   {args.compare}" if args.compare else ""))
    print(f"median of {args.runs} runs after {args.warmup} untimed; every run's output is checked")
    print(header)
    with tempfile.TemporaryDirectory() as scratch:
        for n in sizes:
            for shape in args.shapes.split(","):
                input_path = os.path.join(scratch, "in.txt")
                expected_path = os.path.join(scratch, "expected.txt")
                extra = ["--blanks"] if args.blanks else []
                subprocess.run([args.gen, shape, str(n), str(args.seed), input_path,
                                expected_path] + extra, check=True)
                size_mb = os.path.getsize(input_path) / 1e6
                expected = digest_of(expected_path)
                tokens = 2 * n - 1
                walls = {p: [] for p in programs}
                peaks = {p: [] for p in programs}
                for program in programs:
                    for run in range(args.warmup + args.runs):
                        wall, peak, correct = run_once(program, input_path, expected, scratch)
                        if not correct:
                            failures += 1
                            print(f"WRONG OUTPUT: {program} on {shape} {n}", file=sys.stderr)
                        if run >= args.warmup:
                            walls[program].append(wall)
                            peaks[program].append(peak)
                median = statistics.median(walls[args.exe])
                medians[(shape, n)] = median
                row = f"{shape:<9}{n:>10}{tokens:>10}{size_mb:>10.1f}{median:>10.3f}" \
                      f"{size_mb / median:>9.1f}{max(peaks[args.exe]) / tokens:>9.1f}"
                if args.compare:
                    other = statistics.median(walls[args.compare])
                    row += f"{other:>10.3f}{max(peaks[args.compare]) / tokens:>10.1f}" \
                           f"{median / other:>7.2f}"
                print(row, flush=True)
    for shape in args.shapes.split(","):
        for small, large in zip(sizes, sizes[1:]):
            growth = medians[(shape, large)] / medians[(shape, small)]
            print(f"growth {shape:<9} {small:>9} -> {large:<9} time x{growth:.1f} "
                  f"for size x{large / small:.0f}")
    print("all outputs matched" if failures == 0 else f"{failures} runs gave wrong output")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
