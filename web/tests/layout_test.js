// The forest layout under node, without a page: places checked on hand-made trees, the layout's
// rules held over random forests, and deep trees laid out in linear time without recursion.
//   node --test web/tests/layout_test.js
'use strict';

const assert = require('node:assert/strict');
const test = require('node:test');
const P2PLayout = require('../layout.js');

// A forest as the engine gives it, from postfix text: the stack left after reading it, each
// entry's tree in preorder, bottom of the stack first.
const forestOf = (postfix) => {
    const stack = [];
    for (const character of postfix) {
        if ('+-*/'.includes(character)) {
            const right = stack.pop();
            const left = stack.pop();
            stack.push({label: character, left, right});
        } else {
            stack.push({label: character});
        }
    }
    let labels = '';
    const parents = [];
    for (const root of stack) {
        const work = [[root, -1]];
        while (work.length > 0) {
            const [node, parent] = work.pop();
            const index = parents.length;
            labels += node.label;
            parents.push(parent);
            if (node.right) {
                work.push([node.right, index], [node.left, index]);
            }
        }
    }
    return {labels, parents};
};

// Random postfix text from a seed: digits and operators, never an operator without two operands;
// `finish` ends it with a single tree.
const randomPostfix = (seed, operands, finish) => {
    let state = seed >>> 0;
    const random = () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 2 ** 32;
    };
    let text = '';
    let onStack = 0;
    for (let left = operands; left > 0 || (finish && onStack > 1);) {
        if (left > 0 && (onStack < 2 || random() < 0.5)) {
            text += String(Math.floor(random() * 10));
            --left;
            ++onStack;
        } else {
            text += '+-*/'[Math.floor(random() * 4)];
            --onStack;
        }
    }
    return text;
};

// Every rule the drawing depends on, checked node by node.
const checkRules = (forest, placed) => {
    const {parents} = forest;
    const count = parents.length;
    const children = parents.map(() => []);
    parents.forEach((parent, node) => {
        if (parent >= 0) {
            children[parent].push(node);
        }
    });
    assert.deepEqual(placed.roots, parents.flatMap((parent, node) => (parent < 0 ? [node] : [])));
    for (let node = 0; node < count; ++node) {
        const parent = parents[node];
        assert.equal(placed.depth[node], parent < 0 ? 0 : placed.depth[parent] + 1, `depth of ${node}`);
        assert.ok(placed.x[node] >= 0 && placed.x[node] <= placed.width - 1, `node ${node} inside`);
        assert.ok(placed.depth[node] < placed.height, `node ${node} above the bottom`);
        if (children[node].length === 2) {
            const [a, b] = children[node];
            assert.equal(placed.x[node], (placed.x[a] + placed.x[b]) / 2, `operator ${node} midway`);
        }
    }
    // No two nodes of one level closer than a column.
    const levels = new Map();
    for (let node = 0; node < count; ++node) {
        const level = levels.get(placed.depth[node]) ?? [];
        level.push(placed.x[node]);
        levels.set(placed.depth[node], level);
    }
    for (const xs of levels.values()) {
        xs.sort((p, q) => p - q);
        for (let i = 1; i < xs.length; ++i) {
            assert.ok(xs[i] - xs[i - 1] >= 1, `nodes ${xs[i - 1]} and ${xs[i]} overlap`);
        }
    }
    // Each subtree's extent at each level; preorder makes a subtree a run of indices.
    const end = new Int32Array(count);
    for (let node = count - 1; node >= 0; --node) {
        end[node] = children[node].length ? end[children[node].at(-1)] : node + 1;
    }
    const extent = (from, to) => {
        const byLevel = new Map();
        for (let node = from; node < to; ++node) {
            const [least, most] = byLevel.get(placed.depth[node]) ?? [Infinity, -Infinity];
            byLevel.set(placed.depth[node], [Math.min(least, placed.x[node]), Math.max(most, placed.x[node])]);
        }
        return byLevel;
    };
    for (let node = 0; node < count; ++node) {
        if (children[node].length === 2) {
            const [a, b] = children[node];
            const lefts = extent(a, b);
            for (const [level, [least]] of extent(b, end[b])) {
                if (lefts.has(level)) {
                    assert.ok(lefts.get(level)[1] < least, `operator ${node}: right operand not right of left at level ${level}`);
                }
            }
        }
    }
    // Trees side by side in their order, no tree reaching into the next.
    for (let i = 1; i < placed.roots.length; ++i) {
        const before = placed.roots[i - 1];
        const [from, to] = [placed.roots[i], end[placed.roots[i]]];
        const mostBefore = Math.max(...placed.x.slice(before, end[before]));
        const leastHere = Math.min(...placed.x.slice(from, to));
        assert.ok(mostBefore + 1 <= leastHere, `tree ${i} overlaps the one before`);
    }
};

test('a single digit stands alone at the origin', () => {
    const placed = P2PLayout.layout(forestOf('7'));
    assert.deepEqual([...placed.x], [0]);
    assert.deepEqual([...placed.depth], [0]);
    assert.deepEqual([placed.width, placed.height], [1, 1]);
});

test('an empty stack has nothing to place', () => {
    const placed = P2PLayout.layout({labels: '', parents: []});
    assert.deepEqual([placed.x.length, placed.width, placed.height], [0, 0, 0]);
});

const kPlaces = [
    // name, postfix, x of each node in preorder, depth of each
    ['one operator', '12+', [0.5, 0, 1], [0, 1, 1]],
    ['balanced', '12+34+*', [1.5, 0.5, 0, 1, 2.5, 2, 3], [0, 1, 2, 2, 1, 2, 2]],
    ['left-deep', '12+3+', [1, 0.5, 0, 1, 1.5], [0, 1, 2, 2, 1]],
    // the inner operand's subtree reaches under its neighbour's leaf
    ['subtrees reaching under a leaf', '1234+*+5-', [1, 0.5, 0, 1, 0.5, 1.5, 1, 2, 1.5],
     [0, 1, 2, 2, 3, 3, 4, 4, 1]],
    ['two trees side by side', '1' + '23+', [0, 1.5, 1, 2], [0, 0, 1, 1]],
];

for (const [name, postfix, xs, depths] of kPlaces) {
    test(`places: ${name}`, () => {
        const forest = forestOf(postfix);
        const placed = P2PLayout.layout(forest);
        assert.deepEqual([...placed.x], xs);
        assert.deepEqual([...placed.depth], depths);
        checkRules(forest, placed);
    });
}

test('random forests keep every rule', () => {
    for (let seed = 1; seed <= 300; ++seed) {
        const postfix = randomPostfix(seed, 1 + (seed % 40), seed % 3 !== 0);
        const forest = forestOf(postfix);
        checkRules(forest, P2PLayout.layout(forest));
    }
});

test('a text that is not a forest in preorder is refused', () => {
    assert.throws(() => P2PLayout.layout({labels: '+12', parents: [1, -1, 0]}), /preorder/);
    assert.throws(() => P2PLayout.layout({labels: '+123', parents: [-1, 0, 0, 0]}), /binary/);
});

test('an operator cut short keeps its lone operand straight below it', () => {
    // the first nodes in preorder of *+12+34, as a drawing stopped after five nodes has them
    const forest = {labels: '*+12+', parents: [-1, 0, 1, 1, 0]};
    const placed = P2PLayout.layout(forest);
    assert.deepEqual([...placed.x], [1, 0.5, 0, 1, 1.5]);
    const cut = {labels: '*+12+3', parents: [-1, 0, 1, 1, 0, 4]};
    const again = P2PLayout.layout(cut);
    assert.equal(again.x[5], again.x[4]);
    assert.ok(again.x[5] - again.x[3] >= 1);
});

// Deep shapes: a chain to the left, to the right, and a zigzag, each of `operands` operands.
const kDeep = [
    ['left-deep', (operands) => '1' + '2+'.repeat(operands - 1)],
    ['right-deep', (operands) => '3'.repeat(operands) + '*'.repeat(operands - 1)],
    ['zigzag', (operands) => '1' + Array.from({length: operands - 1},
                                              (_, i) => (i % 2 ? '2+' : '')).join('') +
                                   '2'.repeat(Math.ceil((operands - 1) / 2)) + '-'.repeat(Math.ceil((operands - 1) / 2))],
];

// The least of some runs, in ms: a busy machine slows a run, never speeds it.
const fastest = (forest, runs) => {
    let best = Infinity;
    for (let run = 0; run < runs; ++run) {
        const started = process.hrtime.bigint();
        P2PLayout.layout(forest);
        best = Math.min(best, Number(process.hrtime.bigint() - started) / 1e6);
    }
    return best;
};

for (const [name, make] of kDeep) {
    test(`deep: ${name}, 10^5 nodes and twice that, in linear time`, () => {
        const small = forestOf(make(50001));
        const large = forestOf(make(100001));
        assert.ok(small.parents.length >= 100000, `${small.parents.length} nodes`);
        const placed = P2PLayout.layout(large);
        assert.equal(placed.roots.length, 1);
        assert.ok(placed.height > 1000, `height ${placed.height}`);
        // Each level compared is a level of the shorter operand, and no level of a node's
        // shorter operand is the shorter operand's level of an operator above it: fewer than the
        // nodes in all.
        assert.ok(placed.compared < large.parents.length, `${placed.compared} levels compared`);
        const smallMs = fastest(small, 5);
        const largeMs = fastest(large, 5);
        console.log(`${name}: ${small.parents.length} nodes in ${smallMs.toFixed(1)} ms, ` +
                    `${large.parents.length} in ${largeMs.toFixed(1)} ms`);
        // Twice the nodes take about twice the time; a walk quadratic in the depth takes four
        // times, and seconds. The slack is for a busy machine's pauses in runs this short.
        assert.ok(largeMs < 4 * smallMs + 100, `${largeMs} ms against ${smallMs} ms`);
    });
}
