// Node construction and teardown, and the prefix printer.
#include "tree.h"

#include <array>
#include <ostream>
#include <utility>

#include "packed_stack.h"

namespace p2p {

namespace {

// True when `ref` holds the only reference to its node, so dropping `ref` would destroy it.
bool lastReference(const std::shared_ptr<Node>& ref) noexcept {
    return ref && ref.use_count() == 1;
}

// Frees the nodes under `root` that nothing else keeps alive, in constant stack and without
// allocating. While the top node alone keeps at most one child alive, that child is moved out and
// the top dropped, so a chain is freed in one pass. When it keeps both alive, a right rotation
// makes the left child the new top (the old top becomes its right operand, taking over the
// child's right operand as its own left). Each rotation moves one node off a left spine, so the
// work stays linear in the number of nodes, and a node is only ever destroyed once its operands
// free nothing more, so destructors never nest deeper than one level.
void dismantle(std::shared_ptr<Node> root) noexcept {
    while (lastReference(root)) {
        Node& top = *root;
        const bool freesLeft = lastReference(top.left.node);
        const bool freesRight = lastReference(top.right.node);
        if (freesLeft && freesRight) {
            std::shared_ptr<Node> child = std::move(top.left.node);
            top.left = std::move(child->right);
            child->right = subtree(std::move(root));
            root = std::move(child);
        } else if (freesLeft) {
            root = std::move(top.left.node);
        } else if (freesRight) {
            root = std::move(top.right.node);
        } else {
            root.reset();
        }
    }
}

// Gathers output in a local block and hands it to the stream in large writes, so printing costs
// no stream call per character.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) noexcept : out_(out) {}

    void put(char c) {
        if (used_ == block_.size()) {
            flush();
        }
        block_[used_++] = c;
    }

    void flush() {
        out_.write(block_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    // Left uninitialised: only the first used_ bytes are ever read.
    std::array<char, 1U << 16> block_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t used_ = 0;
};

}  // namespace

Node::Node(char oper, Operand first, Operand second) noexcept
    : op(oper), left(std::move(first)), right(std::move(second)) {}

Node::~Node() {
    dismantle(std::move(left.node));
    dismantle(std::move(right.node));
}

void printPrefix(const Node& node, std::ostream& out) {
    BlockWriter writer(out);
    // Right operands still to be written, each waiting for the left subtree beside it.
    PackedStack<const Node*> pending;
    const Node* current = &node;
    while (current != nullptr) {
        writer.put(current->op);
        if (!current->left.isLeaf) {
            if (current->right.isLeaf) {
                pending.pushLeaf(current->right.value);
            } else {
                pending.pushSubtree(current->right.node.get());
            }
            current = current->left.node.get();
            continue;
        }
        writer.put(current->left.value);
        if (!current->right.isLeaf) {
            current = current->right.node.get();
            continue;
        }
        writer.put(current->right.value);
        current = nullptr;
        while (current == nullptr && !pending.empty()) {
            if (pending.topIsLeaf()) {
                writer.put(pending.popLeaf());
            } else {
                current = pending.popSubtree();
            }
        }
    }
    writer.flush();
}

}  // namespace p2p
