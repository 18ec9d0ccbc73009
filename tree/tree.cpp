// Node construction and teardown, and the prefix printer.
#include "tree.h"

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "bulk.h"
#include "node_pool.h"
#include "packed_stack.h"
#include "prefetch.h"

namespace p2p {

namespace {

// Frees the nodes under `root` that nothing else keeps alive, in constant stack and without
// allocating. The walk follows one child at a time; a node that alone keeps both children alive
// is parked instead of freed: it keeps its left operand for later, and its right operand, whose
// subtree the walk goes on with, is reused to link the parked nodes into a stack. When a subtree
// is done, the most recently parked node hands over its left operand and is freed. A reference
// that others share is dropped on its own, the right one first, and the node looked at again:
// the two operands may share nodes, so dropping the right one may leave the left one the last.
// Every node is freed once its operands hold nothing more or only shared references, so
// destructors never nest deeper than one level.
// Going right first suits trees built from postfix input: a node's right child was built just
// before it, so the walk runs through memory in one direction.
void dismantle(NodeRef root) noexcept {  // NOLINT(misc-no-recursion): one level, see drop
    NodeRef parked;
    for (;;) {
        while (root.unique()) {
            Node& top = *root;
            prefetchBelow(&top);
            const bool freesLeft = top.left.node.unique();
            const bool freesRight = top.right.node.unique();
            if (freesLeft && freesRight) {
                NodeRef next = std::move(top.right.node);
                top.right.node = std::move(parked);
                parked = std::move(root);
                root = std::move(next);
            } else if (freesRight) {
                root = std::move(top.right.node);
            } else if (freesLeft) {
                root = std::move(top.left.node);
            } else if (top.right.node) {
                top.right.node.reset();
            } else {
                root.reset();
            }
        }
        root.reset();  // shared elsewhere: only this reference goes
        if (!parked) {
            return;
        }
        root = std::move(parked->left.node);
        NodeRef below = std::move(parked->right.node);
        parked = std::move(below);  // frees the parked node, which now holds nothing
    }
}

// Collects a text backwards, from its last character to its first, in blocks that each fill from
// their end; writing the blocks newest first then gives the text in order, with nothing reversed
// and no stream call per character. A short text fits the small first block; a long one goes on
// in blocks of a huge page each, so its memory costs few page faults. No block is cleared first.
class BackwardText {
public:
    void put(char c) {
        if (free_ == 0) {
            grow();
        }
        current_[--free_] = c;
    }

    void writeTo(std::ostream& out) const {
        std::size_t skip = free_;  // only the newest block is partly filled
        for (std::size_t i = blocks_.size(); i-- > 0;) {
            out.write(blocks_[i].data() + skip,
                      static_cast<std::streamsize>(blocks_[i].size() - skip));
            skip = 0;
        }
    }

private:
    static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 16;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;

    void grow() {
        current_ = blocks_.emplace_back(blocks_.empty() ? kFirstBlockBytes : kBlockBytes).data();
        free_ = blocks_.back().size();
    }

    std::vector<BulkBlock> blocks_;
    char* current_ = nullptr;
    std::size_t free_ = 0;
};

// Chunks for nodes are the node's own size: the pool adds nothing.
static_assert(NodePool::chunkBytesFor(sizeof(Node), alignof(Node)) == sizeof(Node));

}  // namespace

Node::Node(char oper, Operand first, Operand second) noexcept
    : op(oper), left(std::move(first)), right(std::move(second)) {}

namespace {

// Drops `ref`, taking its subtree apart when it is the last reference to it.
void release(NodeRef& ref) noexcept {  // NOLINT(misc-no-recursion): one level, see NodeRef::drop
    if (ref.unique()) {
        dismantle(std::move(ref));
    } else {
        ref.reset();
    }
}

}  // namespace

Node::~Node() {  // NOLINT(misc-no-recursion): one level, see NodeRef::drop
    // Most nodes die with operands that hold nothing more: leaves, or subtrees already taken
    // apart. The right operand goes first: the two may share nodes, and dropping the right one
    // may leave the left one holding the last reference.
    if (right.node) {
        release(right.node);
    }
    if (left.node) {
        release(left.node);
    }
}

void NodeRef::destroy(Node* node) noexcept {  // NOLINT(misc-no-recursion): see drop
    std::destroy_at(node);
    NodePool::deallocate(node);
}

NodeRef makeNode(NodePool& pool, char op, Operand left, Operand right) {
    assert(pool.chunkBytes() >= sizeof(Node) && "a pool made for nodes");
    void* chunk = pool.allocate();
    return NodeRef(
        std::construct_at(static_cast<Node*>(chunk), op, std::move(left), std::move(right)));
}

// The prefix form read backwards is the right operand's form backwards, then the left operand's,
// then the operator. Producing it in that order visits each node before the nodes of its right
// operand and those before the nodes of its left one: for a tree built from postfix input, whose
// nodes were made in the opposite order, that is one sweep through memory in a single direction.
void printPrefix(const Node& node, std::ostream& out) {
    BackwardText text;
    // Still to be written, innermost last: characters, and subtrees still to be walked.
    PackedStack<const Node*> pending;
    const Node* current = &node;
    while (current != nullptr) {
        const Node& at = *current;
        prefetchBelow(current);
        current = nullptr;
        if (!at.right.isLeaf) {
            // The right operand is walked first; the operator and the left operand wait.
            pending.pushLeaf(at.op);
            if (at.left.isLeaf) {
                pending.pushLeaf(at.left.value);
            } else {
                pending.pushSubtree(at.left.node.get());
            }
            current = at.right.node.get();
            continue;
        }
        text.put(at.right.value);
        if (!at.left.isLeaf) {
            // Only the operator waits: the walk goes straight on to the left operand.
            pending.pushLeaf(at.op);
            current = at.left.node.get();
            continue;
        }
        text.put(at.left.value);
        text.put(at.op);
        while (current == nullptr && !pending.empty()) {
            if (pending.topIsLeaf()) {
                text.put(pending.popLeaf());
            } else {
                current = pending.popSubtree();
            }
        }
    }
    text.writeTo(out);
}

}  // namespace p2p
