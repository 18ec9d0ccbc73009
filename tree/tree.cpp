// Node construction and teardown, and the prefix printer.
#include "tree.h"

#include <ostream>
#include <utility>
#include <vector>

#include "packed_stack.h"

namespace p2p {

namespace {

// True when `ref` holds the only reference to its node, so dropping `ref` would destroy it.
bool lastReference(const std::shared_ptr<Node>& ref) noexcept {
    return ref && ref.use_count() == 1;
}

// Frees the nodes under `root` that nothing else keeps alive, in constant stack and without
// allocating. While the top node alone keeps at most one child alive, that child is moved out and
// the top dropped, so a chain is freed in one pass. When it keeps both alive, a left rotation
// makes the right child the new top (the old top becomes its left operand, taking over the
// child's left operand as its own right). Each rotation moves one node off a right spine, so the
// work stays linear in the number of nodes, and a node is only ever destroyed once its operands
// free nothing more, so destructors never nest deeper than one level. Rotating towards the right
// child suits trees built from postfix input: a node's right child was built just before it, so
// the walk runs through memory mostly in one direction.
void dismantle(std::shared_ptr<Node> root) noexcept {
    while (lastReference(root)) {
        Node& top = *root;
        const bool freesLeft = lastReference(top.left.node);
        const bool freesRight = lastReference(top.right.node);
        if (freesLeft && freesRight) {
            std::shared_ptr<Node> child = std::move(top.right.node);
            top.right = std::move(child->left);
            child->left = subtree(std::move(root));
            root = std::move(child);
        } else if (freesRight) {
            root = std::move(top.right.node);
        } else if (freesLeft) {
            root = std::move(top.left.node);
        } else {
            root.reset();
        }
    }
}

// Collects a text backwards, from its last character to its first, in blocks that each fill from
// their end; writing the blocks newest first then gives the text in order, with nothing reversed
// and no stream call per character.
class BackwardText {
public:
    void put(char c) {
        if (free_ == 0) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
            free_ = kBlockBytes;
        }
        blocks_.back()[--free_] = c;
    }

    void writeTo(std::ostream& out) const {
        std::size_t skip = free_;  // only the newest block is partly filled
        for (std::size_t i = blocks_.size(); i-- > 0;) {
            out.write(blocks_[i].get() + skip, static_cast<std::streamsize>(kBlockBytes - skip));
            skip = 0;
        }
    }

private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t free_ = 0;
};

}  // namespace

Node::Node(char oper, Operand first, Operand second) noexcept
    : op(oper), left(std::move(first)), right(std::move(second)) {}

Node::~Node() {
    dismantle(std::move(left.node));
    dismantle(std::move(right.node));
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
        pending.pushLeaf(current->op);
        if (current->left.isLeaf) {
            pending.pushLeaf(current->left.value);
        } else {
            pending.pushSubtree(current->left.node.get());
        }
        if (current->right.isLeaf) {
            text.put(current->right.value);
            current = nullptr;
        } else {
            current = current->right.node.get();
        }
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
