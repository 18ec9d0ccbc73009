// Node construction and teardown, and the prefix printer.
#include "tree.h"

#include <ostream>
#include <utility>
#include <vector>

#include "node_pool.h"
#include "packed_stack.h"

namespace p2p {

namespace {

// True when `ref` holds the only reference to its node, so dropping `ref` would destroy it.
bool lastReference(const std::shared_ptr<Node>& ref) noexcept {
    return ref && ref.use_count() == 1;
}

// Frees the nodes under `root` that nothing else keeps alive, in constant stack and without
// allocating. The walk follows one child at a time; a node that alone keeps both children alive
// is parked instead of freed: it keeps its left operand for later, and its right operand, whose
// subtree the walk goes on with, is reused to link the parked nodes into a stack. When a subtree
// is done, the most recently parked node hands over its left operand and is freed. Every node is
// freed once its operands hold nothing more, so destructors never nest deeper than one level.
// Going right first suits trees built from postfix input: a node's right child was built just
// before it, so the walk runs through memory in one direction.
void dismantle(std::shared_ptr<Node> root) noexcept {
    std::shared_ptr<Node> parked;
    for (;;) {
        while (lastReference(root)) {
            Node& top = *root;
            const bool freesLeft = lastReference(top.left.node);
            const bool freesRight = lastReference(top.right.node);
            if (freesLeft && freesRight) {
                std::shared_ptr<Node> next = std::move(top.right.node);
                top.right = subtree(std::move(parked));
                parked = std::move(root);
                root = std::move(next);
            } else if (freesRight) {
                root = std::move(top.right.node);
            } else if (freesLeft) {
                root = std::move(top.left.node);
            } else {
                root.reset();
            }
        }
        root.reset();  // shared elsewhere: only this reference goes
        if (!parked) {
            return;
        }
        root = std::move(parked->left.node);
        std::shared_ptr<Node> below = std::move(parked->right.node);
        parked = std::move(below);  // frees the parked node, which now holds nothing
    }
}

// Collects a text backwards, from its last character to its first, in blocks that each fill from
// their end; writing the blocks newest first then gives the text in order, with nothing reversed
// and no stream call per character. A short text fits the small first block, which is left
// uninitialised so that short expressions cost no clearing; a long one goes on in blocks of a
// huge page each, so its memory costs few page faults.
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
        for (std::size_t i = more_.size(); i-- > 0;) {
            write(out, more_[i].data() + skip, more_[i].size() - skip);
            skip = 0;
        }
        if (first_) {
            write(out, first_.get() + skip, kFirstBlockBytes - skip);
        }
    }

private:
    static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 16;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;

    void grow() {
        if (!first_) {
            first_ = std::make_unique_for_overwrite<char[]>(kFirstBlockBytes);
            current_ = first_.get();
            free_ = kFirstBlockBytes;
        } else {
            current_ = more_.emplace_back(kBlockBytes).data();
            free_ = kBlockBytes;
        }
    }

    static void write(std::ostream& out, const char* text, std::size_t size) {
        out.write(text, static_cast<std::streamsize>(size));
    }

    std::unique_ptr<char[]> first_;
    std::vector<std::vector<char, BulkAllocator<char>>> more_;
    char* current_ = nullptr;
    std::size_t free_ = 0;
};

}  // namespace

Node::Node(char oper, Operand first, Operand second) noexcept
    : op(oper), left(std::move(first)), right(std::move(second)) {}

Node::~Node() {
    // Most nodes die with operands that own nothing more (leaves, or children already taken
    // apart), so test before handing anything over.
    if (lastReference(left.node)) {
        dismantle(std::move(left.node));
    }
    if (lastReference(right.node)) {
        dismantle(std::move(right.node));
    }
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
