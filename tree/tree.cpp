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

}  // namespace

ChunkName NodeRef::takeIfLast(NodeRef& ref) noexcept {
    const ChunkName name = ref.take();
    if (!name) {
        return name;
    }
    Node* node = nodeAt(name);
    const Node::Count count = node->refs() - 1;
    node->setRefs(count);
    return count == 0 ? name : ChunkName();
}

void NodeRef::freeNode(Node* node) noexcept {  // NOLINT(misc-no-recursion): its operands are empty
    std::destroy_at(node);
    NodePool::deallocate(node);
}

// The rules are those stated where NodeRef is defined.
void NodeRef::dismantle(ChunkName name) noexcept {  // NOLINT(misc-no-recursion): one level, there
    ChunkName parked;
    for (;;) {
        while (name) {
            Node* node = nodeAt(name);
            prefetchBelow(node);
            const ChunkName right = takeIfLast(node->right.node);
            const ChunkName left = takeIfLast(node->left.node);
            if (right && left) {
                node->left.node.name_ = left;
                node->right.node.name_ = parked;
                parked = name;
            } else {
                freeNode(node);
            }
            name = right ? right : left;
        }
        if (!parked) {
            return;
        }
        Node* done = nodeAt(parked);
        name = done->left.node.take();
        parked = done->right.node.take();
        freeNode(done);
    }
}

bool NodeRef::release(char& op, Operand& left, Operand& right) noexcept {
    if (!unique()) {
        return false;
    }
    Node* node = nodeAt(take());
    prefetchBelow(node);
    op = node->op;
    left = std::move(node->left);
    right = std::move(node->right);
    freeNode(node);
    return true;
}

NodeRef makeNode(NodePool& pool, char op, Operand left, Operand right) {
    assert(pool.chunkBytes() == kNodeChunkBytes && "a pool made for nodes");
    const NodePool::Named chunk = pool.allocateNamed();
    std::construct_at(static_cast<Node*>(chunk.memory), op, std::move(left), std::move(right));
    return NodeRef(chunk.name);
}

namespace {

// The prefix form read backwards is the right operand's form backwards, then the left operand's,
// then the operator. Producing it in that order visits each node before the nodes of its right
// operand and those before the nodes of its left one: for a tree built from postfix input, whose
// nodes were made in the opposite order, that is one sweep through memory in a single direction.
void appendPrefix(const Node& node, BackwardText& text) {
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
                pending.pushSubtree(&*at.left.node);
            }
            current = &*at.right.node;
            continue;
        }
        text.put(at.right.value);
        if (!at.left.isLeaf) {
            // Only the operator waits: the walk goes straight on to the left operand.
            pending.pushLeaf(at.op);
            current = &*at.left.node;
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
}

}  // namespace

void printPrefix(const Node& node, std::ostream& out) {
    BackwardText text;
    appendPrefix(node, text);
    text.writeTo(out);
}

// The walk of printPrefix, holding what it has still to write: a node held by the walk alone is
// emptied of its operands and freed before anything is written, so an exception leaves nothing
// behind that no reference holds. A shared subtree is written by the walk that only reads, and
// the walk's reference to it is dropped; a later, last reference to it frees it then.
void printPrefixAndFree(NodeRef root, std::ostream& out) {
    BackwardText text;
    PackedStack<NodeRef> pending;
    NodeRef current = std::move(root);
    while (current) {
        char op = 0;
        Operand left;
        Operand right;
        if (!current.release(op, left, right)) {
            appendPrefix(*current, text);
            current.reset();
        } else {
            if (!right.isLeaf) {
                pending.pushLeaf(op);
                if (left.isLeaf) {
                    pending.pushLeaf(left.value);
                } else {
                    pending.pushSubtree(std::move(left.node));
                }
                current = std::move(right.node);
                continue;
            }
            text.put(right.value);
            if (!left.isLeaf) {
                pending.pushLeaf(op);
                current = std::move(left.node);
                continue;
            }
            text.put(left.value);
            text.put(op);
        }
        while (!current && !pending.empty()) {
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
