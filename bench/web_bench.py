#!/usr/bin/env python3
"""The page's engine against the native program, on the same inputs.

For each size, p2p_gen writes one random expression of that many operands as the filter reads it
(--batch) and the exact output expected. The native program converts it as a filter (standard
input from the file, standard output to a file); the page's engine, the same WebAssembly that the
page runs (build/web/web/p2p_web_engine.js), converts it under node inside the page's own worker
script (web/worker.js), asked as the page asks it. They run in turn, A B A B, and every output is
checked against the expected prefix form after its run.

Printed per size: for each, the median and best wall time of the whole run (process start to
exit, one request), and for the engine also the time of the conversion call alone (the page's
text in, the worker's answer out): on the fresh worker ("call s"), and again on the same worker
("again s"), as a learner's next conversion runs.

  web_bench.py --exe build/bench/app/postfix2prefix --gen build/bench/bench/p2p_gen
               --engine build/web/web/p2p_web_engine.js [--sizes 1e6,1e7] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# Runs the page's worker (argv[3], with the engine's factory argv[2] before it, as in the page)
# under node, hands it the text of the file argv[4] as the page would, argv[6] times, writes the
# first answer's prefix forms (what Copy result gives) to argv[5], and prints the milliseconds from
# each request to its answer: the conversion call alone, on a fresh worker and then again on the
# same one, whose memory is already there.
NODE_RUNNER = r"""
const fs = require('fs');
const vm = require('vm');
const [engineScript, workerScript, inputPath, outputPath, times] = process.argv.slice(2);
globalThis.createP2PEngine = require(engineScript);
// The generator writes ASCII, which latin1 reads as fast as a copy.
const text = fs.readFileSync(inputPath).toString('latin1');
const took = [];
let first;
let started;
const ask = (id) => {
    started = process.hrtime.bigint();
    self.onmessage({data: {id, kind: 'convert', text}});
};
globalThis.self = {
    postMessage(message) {
        if (message.type === 'ready') {
            ask(1);
        } else if (message.type === 'answer') {
            took.push(Number(process.hrtime.bigint() - started) / 1e6);
            first = first ?? message.copy;
            if (message.id < Number(times)) {
                ask(message.id + 1);
                return;
            }
            // Copy's text crosses as bytes (or, from an older worker, as a string).
            const bytes = (copy) => (typeof copy === 'string' ? Buffer.from(copy, 'latin1')
                : Buffer.from(copy.buffer, copy.byteOffset, copy.byteLength));
            if (!bytes(message.copy).equals(bytes(first))) {
                console.error('the second answer differs from the first');
                process.exitCode = 1;
            }
            fs.writeFileSync(outputPath, first);
            console.log(took.map((ms) => ms.toFixed(1)).join(' '));
        } else {
            console.error(JSON.stringify(message));
            process.exitCode = 1;
        }
    },
};
vm.runInThisContext(fs.readFileSync(workerScript, 'utf8'), {filename: workerScript});
"""


def run_native(exe, input_path, output_path):
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        started = time.perf_counter()
        subprocess.run([exe, "--batch"], stdin=stdin, stdout=stdout, check=True, timeout=600)
        return time.perf_counter() - started, None


def run_engine(node, runner, engine, worker, input_path, output_path, times=1):
    started = time.perf_counter()
    done = subprocess.run([node, "--max-old-space-size=4096", runner, engine, worker, input_path,
                           output_path, str(times)], capture_output=True, check=True, timeout=600)
    wall = time.perf_counter() - started
    return wall, [float(ms) / 1000 for ms in done.stdout.decode().split()]


def same(path_a, path_b):
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        while True:
            block_a, block_b = a.read(1 << 20), b.read(1 << 20)
            if block_a != block_b:
                return False
            if not block_a:
                return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the native postfix2prefix")
    parser.add_argument("--gen", required=True, help="p2p_gen")
    parser.add_argument("--engine", required=True, help="the page's engine script")
    parser.add_argument("--worker", default=os.path.join(os.path.dirname(os.path.abspath(
        __file__)), "..", "web", "worker.js"), help="the page's worker script")
    parser.add_argument("--node", default="node")
    parser.add_argument("--sizes", default="1e6,1e7")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seed", default="1")
    options = parser.parse_args()
    engine = os.path.abspath(options.engine)
    worker = os.path.abspath(options.worker)
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=folder, prefix="p2p-web-bench-") as work:
        runner = os.path.join(work, "runner.js")
        with open(runner, "w") as file:
            file.write(NODE_RUNNER)
        print(f"{'operands':>10} {'program':<8} {'median s':>9} {'best s':>8} {'call s':>8} "
              f"{'again s':>8}")
        for size in options.sizes.split(","):
            operands = int(float(size))
            input_path = os.path.join(work, "input")
            expected = os.path.join(work, "expected")
            subprocess.run([options.gen, "random", str(operands), options.seed, input_path,
                            expected, "--batch"], check=True)
            # The third runs the worker twice for the second call's time; its whole run is not
            # one conversion's, and is not shown.
            programs = {
                "native": lambda out: run_native(options.exe, input_path, out),
                "wasm": lambda out: run_engine(options.node, runner, engine, worker, input_path,
                                               out),
                "again": lambda out: run_engine(options.node, runner, engine, worker, input_path,
                                                out, times=2),
            }
            walls = {name: [] for name in programs}
            calls = {name: [] for name in programs}
            for _ in range(options.runs):
                for name, run in programs.items():  # A B C A B C
                    output = os.path.join(work, f"output-{name}")
                    wall, call = run(output)
                    if not same(output, expected):
                        sys.exit(f"{name}: wrong output for {operands} operands")
                    os.remove(output)
                    walls[name].append(wall)
                    if call is not None:
                        calls[name].append(call[-1])
            for name in ("native", "wasm"):
                call = (f"{statistics.median(calls['wasm']):8.3f} "
                        f"{statistics.median(calls['again']):8.3f}" if name == "wasm" else "")
                print(f"{operands:>10} {name:<8} {statistics.median(walls[name]):9.3f} "
                      f"{min(walls[name]):8.3f} {call}")
            ratio = statistics.median(walls["wasm"]) / statistics.median(walls["native"])
            print(f"{'':>10} wasm/native, medians: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
