// Where each node of a forest of expression trees goes in a drawing: a tidy layout, worked out
// without the page, so that node can test it. Nothing here knows the DOM.
//
// Each tree is laid out bottom-up, as Reingold and Tilford's tidy drawing does: an operator's two
// operands are pushed apart just far enough that, at every level both reach, the left operand's
// rightmost node stands at least a column left of the right operand's leftmost, and the operator
// stands midway between them. The contours are followed along the tree's own links, and where one
// operand is deeper than the other, a thread from the shorter side's deepest node to the deeper
// side's contour carries the contour on, so that comparing two operands costs the shorter one's
// height alone: the whole layout is linear in the nodes. There is no recursion: nodes come in
// preorder, so walking the indices backwards meets each node after its operands. Everything lives
// in typed arrays, one slot per node: a deep tree makes no garbage.
'use strict';

const P2PLayout = (() => {
    // forest: {labels, parents}, parents[i] the index of node i's operator, -1 for a root; an
    // operator's first operand is its left one. An operator may have one operand, or none, where
    // a drawing was cut short: a lone operand stands straight below it. Returns {x, depth, roots, width,
    // height}: x in columns (neighbouring leaves a column apart, an operator maybe half a column
    // off the grid), depth in levels from 0; the forest spans columns 0 to width - 1 and levels 0
    // to height - 1, its trees side by side in the order of their roots. `compared` counts the
    // levels at which two operands' contours were compared.
    const layout = (forest) => {
        const parents = forest.parents;
        const count = parents.length;
        const depth = new Int32Array(count);
        const left = new Int32Array(count).fill(-1);
        const right = new Int32Array(count).fill(-1);
        const roots = [];
        for (let node = 0; node < count; ++node) {
            const parent = parents[node];
            if (parent < 0) {
                roots.push(node);
                continue;
            }
            if (!(parent < node) || right[parent] >= 0) {
                throw new Error(`node ${node}: not a forest of binary trees in preorder`);
            }
            depth[node] = depth[parent] + 1;
            if (left[parent] < 0) {
                left[parent] = node;
            } else {
                right[parent] = node;
            }
        }

        // offset: x relative to the operator. A leaf's thread goes to the next node down its
        // subtree's contour on that side, at threadOffset from it. A subtree's deepest leftmost
        // and rightmost nodes, at their x relative to its root, are where threads start.
        const offset = new Float64Array(count);
        const height = new Int32Array(count);
        const leftThread = new Int32Array(count).fill(-1);
        const rightThread = new Int32Array(count).fill(-1);
        const leftThreadOffset = new Float64Array(count);
        const rightThreadOffset = new Float64Array(count);
        const deepLeft = new Int32Array(count);
        const deepRight = new Int32Array(count);
        const deepLeftX = new Float64Array(count);
        const deepRightX = new Float64Array(count);
        // The next node down a contour, and how far right of this one it stands.
        const nextLeft = (node) => (left[node] >= 0 ? left[node] : leftThread[node]);
        const nextLeftOffset = (node) => (left[node] >= 0 ? offset[left[node]] : leftThreadOffset[node]);
        const nextRight = (node) => {
            if (right[node] >= 0) {
                return right[node];
            }
            return left[node] >= 0 ? left[node] : rightThread[node];
        };
        const nextRightOffset = (node) => {
            if (right[node] >= 0) {
                return offset[right[node]];
            }
            return left[node] >= 0 ? offset[left[node]] : rightThreadOffset[node];
        };

        let compared = 0;  // levels compared, for the tests: fewer than the nodes
        for (let node = count - 1; node >= 0; --node) {
            const a = left[node];
            const b = right[node];
            if (a < 0) {
                height[node] = 1;
                deepLeft[node] = deepRight[node] = node;
                continue;
            }
            if (b < 0) {
                height[node] = 1 + height[a];
                deepLeft[node] = deepLeft[a];
                deepRight[node] = deepRight[a];
                deepLeftX[node] = deepLeftX[a];
                deepRightX[node] = deepRightX[a];
                continue;
            }
            // Down a's right contour and b's left contour together, both relative to their roots.
            let u = a;
            let w = b;
            let ux = 0;
            let wx = 0;
            let apart = 1;
            while (u >= 0 && w >= 0) {
                ++compared;
                apart = Math.max(apart, ux - wx + 1);
                ux += nextRightOffset(u);
                u = nextRight(u);
                wx += nextLeftOffset(w);
                w = nextLeft(w);
            }
            const half = apart / 2;
            offset[a] = -half;
            offset[b] = half;
            height[node] = 1 + Math.max(height[a], height[b]);
            if (u >= 0) {
                // a is deeper: b's right contour goes on down a's, from where the walk stopped.
                const from = deepRight[b];
                rightThread[from] = u;
                rightThreadOffset[from] = (ux - half) - (deepRightX[b] + half);
            } else if (w >= 0) {
                const from = deepLeft[a];
                leftThread[from] = w;
                leftThreadOffset[from] = (wx + half) - (deepLeftX[a] - half);
            }
            // The deepest level is the deeper operand's; at equal depths, each side keeps its own.
            const leftSide = height[a] >= height[b] ? a : b;
            const rightSide = height[b] >= height[a] ? b : a;
            deepLeft[node] = deepLeft[leftSide];
            deepLeftX[node] = deepLeftX[leftSide] + offset[leftSide];
            deepRight[node] = deepRight[rightSide];
            deepRightX[node] = deepRightX[rightSide] + offset[rightSide];
        }

        // The trees side by side, each a column clear of the one before, its extent read down its
        // two contours; then every node's x from its operator's, in preorder.
        let next = 0;
        let tallest = 0;
        for (const root of roots) {
            let least = 0;
            let most = 0;
            for (let node = root, x = 0; node >= 0; x += nextLeftOffset(node), node = nextLeft(node)) {
                least = Math.min(least, x);
            }
            for (let node = root, x = 0; node >= 0; x += nextRightOffset(node), node = nextRight(node)) {
                most = Math.max(most, x);
            }
            offset[root] = next - least;
            next += most - least + 1;
            tallest = Math.max(tallest, height[root]);
        }
        const x = new Float64Array(count);
        for (let node = 0; node < count; ++node) {
            x[node] = offset[node] + (parents[node] < 0 ? 0 : x[parents[node]]);
        }
        return {x, depth, roots, width: next, height: tallest, compared};
    };

    return {layout};
})();

if (typeof module !== 'undefined') {
    module.exports = P2PLayout;
}
