#!/usr/bin/env python3
"""Tests of the page's worker and engine under node, message by message, as the page sees them
(worker_host.js runs web/worker.js after the engine's script).

  worker_test.py --node NODE --engine ENGINE_JS --small-engine ENGINE_JS --worker WORKER_JS
                 --native POSTFIX2PREFIX

Cases:
  records       random texts of many lines (digits, operators, blanks, 'e', accented letters,
                CJK, emoji, U+200B, control bytes, lone surrogates): the records give the native
                filter's results, line numbers and messages, and each failure's place in UTF-16
                units, within its line and in the whole text, as the filter's own reading puts it
  steps         random expressions, valid or not, some past the steps' cap: each step's stack and
                trees equal the native --steps, the node made marked; the whole tree equals --tree
  memory        the small-memory engine runs out of memory: a failure of its own, in time
  no-wasm       node --jitless (no WebAssembly): the worker says so, and a request still ends
  refused       WebAssembly that will not instantiate: the worker says it cannot start

Each case prints its name before it runs; every run of node has a time limit of its own.
"""
import argparse
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "worker_host.js")

DIGITS = b"0123456789"
OPERATORS = b"+-*/"
BLANKS = b"\t\n\v\f\r "
# Characters of the random texts that the conversion refuses, each one or two UTF-16 units and one
# to four UTF-8 bytes; the lone surrogate becomes U+FFFD on its way to UTF-8.
STRANGERS = ["x", "\u00e9", "\u4e2d", "\U0001f600", "\u200b", "\x01", "\x7f", "\ud800", "<", "\\"]
SURROGATE = "\ud800"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run_host(options, requests, engine=None, node_flags=(), flags=(), seconds=60):
    """The worker's messages, in order, for `requests`."""
    done = subprocess.run(
        [options.node, *node_flags, HOST, engine or options.engine, options.worker, *flags],
        input=json.dumps(requests).encode(), capture_output=True, timeout=seconds)
    check(done.returncode == 0,
          f"the worker's host ended with {done.returncode}: {done.stderr.decode()[-2000:]}")
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def answers(messages):
    """The answers and failures by request id; the worker's first message must be 'ready'."""
    check(messages and messages[0] == {"type": "ready"}, f"first message {messages[:1]}")
    return {message["id"]: message for message in messages[1:]}


def utf8(text):
    """The bytes the worker writes for `text`: TextEncoder's, a lone surrogate as U+FFFD."""
    return text.replace(SURROGATE, "\ufffd").encode("utf-8")


def utf16_length(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def native(options, args, data):
    done = subprocess.run([options.native, "--batch", *args], input=data, capture_output=True,
                          timeout=30, env=dict(os.environ, LC_ALL="C"))
    return done.stdout, done.stderr


def stopped_at(line):
    """Where the filter stops on `line` (bytes, no line end), as a byte column, or None where the
    line converts or is blank. The filter's reading: blanks skipped anywhere, an 'e' followed by
    nothing but blanks, the line's end ending the expression."""
    operands = 0
    seen = False
    for at, byte in enumerate(line):
        if byte in BLANKS:
            continue
        seen = True
        if byte == ord("e"):
            after = next((i for i in range(at + 1, len(line)) if line[i] not in BLANKS), None)
            if after is not None:
                return after
            return None if operands == 1 else at
        if byte in DIGITS:
            operands += 1
        elif byte in OPERATORS and operands >= 2:
            operands -= 1
        else:
            return at
    return None if not seen or operands == 1 else len(line)


def random_line(rng):
    pieces = []
    for _ in range(rng.randrange(0, 30)):
        roll = rng.random()
        if roll < 0.45:
            pieces.append(rng.choice("0123456789"))
        elif roll < 0.8:
            pieces.append(rng.choice("+-*/"))
        elif roll < 0.9:
            pieces.append(rng.choice([" ", "\t", "\r", "e"]))
        else:
            pieces.append(rng.choice(STRANGERS))
    return "".join(pieces)


def case_records(options):
    rng = random.Random(36)
    texts = ["", "\n", "12+3*", "1x\n\n12+\n", "\U0001f600\U0001f600 1+\n\u00e9", "12+e 3\n1 2 + e"]
    texts += ["\n".join(random_line(rng) for _ in range(rng.randrange(1, 40))) for _ in range(60)]
    requests = [{"id": i, "kind": "convert", "text": text} for i, text in enumerate(texts)]
    got = answers(run_host(options, requests))
    for i, text in enumerate(texts):
        answer = got[i]
        check(answer["type"] == "answer" and answer["kind"] == "convert", f"text {i}: {answer}")
        stdout, stderr = native(options, [], utf8(text))
        records = [record.split("\t") for record in answer["records"].split("\n")] \
            if answer["records"] else []
        prefixes = [fields[2] for fields in records if fields[1] == "P"]
        failures = [fields for fields in records if fields[1] == "F"]
        check(answer["copy"] == stdout.decode("latin-1"),
              f"text {i}: copy {answer['copy']!r}, the filter's {stdout!r}")
        check("".join(p + "\n" for p in prefixes) == answer["copy"], f"text {i}: records and copy")
        want_messages = stderr.decode("latin-1").splitlines()
        messages = [f"postfix2prefix: line {f[0]}: {f[4]}" for f in failures]
        check(messages == want_messages, f"text {i}: {messages}, the filter's {want_messages}")
        check(answer["count"] == len(records) and answer["failures"] == len(failures),
              f"text {i}: count {answer['count']}, failures {answer['failures']} of {records}")
        # The lines that are not blank, with where each stops, in UTF-16 units.
        want = []
        offset = 0
        for number, line in enumerate(text.split("\n"), start=1):
            column = stopped_at(utf8(line))
            if column is not None:
                units = utf16_length(utf8(line)[:column].decode("utf-8"))
                want.append([str(number), "F", str(offset + units), str(units)])
            elif line.strip(" \t\n\v\f\r"):
                want.append([str(number), "P"])
            offset += utf16_length(line) + 1
        got_places = [fields[:4] if fields[1] == "F" else fields[:2] for fields in records]
        check(got_places == want, f"text {i} {text!r}: records {got_places}, want {want}")


def random_expression(rng):
    operands = rng.choice([1, 2, 3, 5, 8, 20, 49, 50, 51, 80])
    out, depth, left = [], 0, operands
    while left or depth > 1:
        if left and (depth < 2 or rng.random() < 0.55):
            out.append(rng.choice("0123456789"))
            left, depth = left - 1, depth + 1
        else:
            out.append(rng.choice("+-*/"))
            depth -= 1
    if rng.random() < 0.3:
        out.insert(rng.randrange(len(out) + 1), rng.choice(STRANGERS + ["+", "5"]))
    if rng.random() < 0.2:
        out.insert(rng.randrange(len(out) + 1), " ")
    return "".join(out)


def forest_trees(forest, what, whole=True):
    """The forest's trees, each as its labels in preorder (its prefix form), after checking that
    it is a forest in preorder: parents before children, an operator with two operands (with at
    most two where the drawing stops before the `whole` tree), a digit with none, each tree's
    nodes one after the other."""
    labels, parents = forest["labels"], forest["parents"]
    check(len(labels) == len(parents), f"{what}: {len(labels)} labels, {len(parents)} parents")
    children = [[] for _ in labels]
    roots = []
    for index, parent in enumerate(parents):
        if parent < 0:
            roots.append(index)
        else:
            check(0 <= parent < index, f"{what}: node {index}'s parent {parent}")
            children[parent].append(index)
    for index, label in enumerate(labels):
        want = 2 if label in "+-*/" else 0
        check(len(children[index]) == want or not whole and len(children[index]) < want,
              f"{what}: {label!r} has {children[index]}")
    order = []
    for root in roots:
        work = [root]
        while work:
            index = work.pop()
            order.append(index)
            work.extend(reversed(children[index]))
    check(order == list(range(len(labels))), f"{what}: nodes not in preorder: {order}")
    return [labels[start:end] for start, end in zip(roots, roots[1:] + [len(labels)])], roots


def native_steps(options, text):
    """The steps --steps shows, as (character, stack), and whether it says they stop."""
    stdout, _ = native(options, ["--steps"], utf8(text) + b"\n")
    steps = []
    stopped = None
    for line in stdout.decode("latin-1").splitlines():
        if line.startswith("  "):
            character, _, stack = line[2:].partition("   ")
            steps.append((character, stack.split(" ") if stack else []))
        elif line.startswith("(the steps stop here"):
            stopped = line
    return steps, stopped


def native_tree(options, text):
    stdout, _ = native(options, ["--tree"], utf8(text) + b"\n")
    lines = stdout.decode("latin-1").splitlines()[1:]
    return [((len(line) - 1) // 4, line[-1]) for line in lines if not line.startswith("(")]


def case_steps(options):
    rng = random.Random(7)
    texts = ["12+34+*", "7", "12x+", "1+", "123+", "", "1" + "2*" * 120,
             "9" * 60 + "-" * 59]
    texts += [random_expression(rng) for _ in range(60)]
    requests = [{"id": i, "kind": "explain", "text": text} for i, text in enumerate(texts)]
    got = answers(run_host(options, requests))
    for i, text in enumerate(texts):
        answer = got[i]
        check(answer["type"] == "answer" and answer["kind"] == "explain", f"{text!r}: {answer}")
        detail = answer["detail"]
        want_steps, want_stopped = native_steps(options, text)
        check(len(detail["steps"]) == len(want_steps) <= detail["maxShownSteps"],
              f"{text!r}: {len(detail['steps'])} steps, --steps {len(want_steps)}")
        check(detail["stepsStopped"] == (want_stopped is not None),
              f"{text!r}: stepsStopped {detail['stepsStopped']}")
        if want_stopped is not None:
            check(detail["stopWords"] == want_stopped,
                  f"{text!r}: the words that say the steps stop: {detail['stopWords']!r}")
        before = []
        for k, (step, (character, stack)) in enumerate(zip(detail["steps"], want_steps)):
            what = f"{text!r} step {k + 1}"
            check(step["character"] == character and step["stack"] == stack,
                  f"{what}: {step['character']!r} {step['stack']}, --steps {character!r} {stack}")
            trees, roots = forest_trees(step["forest"], what)
            check(trees == stack, f"{what}: trees {trees}, stack {stack}")
            made = roots[-1] if len(stack) != len(before) else -1
            check(step["forest"]["made"] == made, f"{what}: made {step['forest']['made']}, {made}")
            before = stack
        column = stopped_at(utf8(text))
        if column is not None:
            units = utf16_length(utf8(text)[:column].decode("utf-8"))
            check(detail.get("column") == units and "tree" not in detail,
                  f"{text!r}: column {detail.get('column')}, want {units}")
        elif text.strip():
            want_tree = native_tree(options, text)
            check(detail["nodes"] == sum(c in "0123456789+-*/" for c in text),
                  f"{text!r}: nodes {detail['nodes']}")
            if not want_tree:
                check("tree" not in detail, f"{text!r}: a tree that --tree does not draw")
                continue
            tree = detail["tree"]
            forest_trees(tree, f"{text!r} tree", whole=len(tree["labels"]) == detail["nodes"])
            depths = []
            for parent in tree["parents"]:
                depths.append(0 if parent < 0 else depths[parent] + 1)
            drawn = list(zip(depths, tree["labels"]))
            check(drawn == want_tree and tree["made"] == 0,
                  f"{text!r}: tree {drawn}, --tree {want_tree}")


def case_memory(options):
    text = "1" + "2+" * 5_000_000
    requests = [{"id": 1, "kind": "convert", "text": text},
                {"id": 2, "kind": "explain", "text": text}]
    got = answers(run_host(options, requests, engine=options.small_engine, seconds=60))
    for id_ in (1, 2):
        check(got[id_]["type"] == "failed" and got[id_]["reason"] == "out-of-memory",
              f"request {id_}: {str(got[id_])[:300]}")


def case_no_wasm(options):
    messages = run_host(options, [{"id": 1, "kind": "convert", "text": "12+"}],
                        node_flags=["--jitless"], seconds=30)
    check(messages[0]["type"] == "unavailable" and messages[0]["reason"] == "no-webassembly",
          f"first message {messages[:1]}")
    check(messages[1:] and messages[-1]["type"] == "failed" and messages[-1]["id"] == 1,
          f"the request: {messages[1:]}")


def case_refused(options):
    messages = run_host(options, [{"id": 1, "kind": "convert", "text": "12+"}],
                        flags=["--refuse-instantiation"], seconds=30)
    kinds = [(message["type"], message.get("reason")) for message in messages]
    check(("unavailable", "error") in kinds and ("failed", "error") in kinds
          and ("ready", None) not in kinds, f"messages {kinds}")


CASES = [
    ("records", case_records),
    ("steps", case_steps),
    ("memory", case_memory),
    ("no-wasm", case_no_wasm),
    ("refused", case_refused),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--node", "--engine", "--small-engine", "--worker", "--native"):
        parser.add_argument(name, required=True)
    parser.add_argument("cases", nargs="*", help="the cases to run (all by default)")
    options = parser.parse_args()
    failed = 0
    for name, case in CASES:
        if options.cases and name not in options.cases:
            continue
        print(f"worker: {name}", flush=True)
        try:
            case(options)
        except (Failure, subprocess.TimeoutExpired) as error:
            failed += 1
            print(f"  FAILED: {type(error).__name__}: {str(error)[:3000]}", flush=True)
    print("all passed" if not failed else f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
