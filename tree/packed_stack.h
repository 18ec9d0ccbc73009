// A last-in-first-out stack of operands packed by kind, for the long stacks that deep
// expressions build: a leaf costs one bit and one byte, a subtree one bit and one reference.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace p2p {

// `Ref` is how a subtree is held: an owning std::shared_ptr<Node> or a plain const Node*.
template <class Ref>
class PackedStack {
public:
    [[nodiscard]] std::size_t size() const noexcept { return isLeaf_.size(); }
    [[nodiscard]] bool empty() const noexcept { return isLeaf_.empty(); }
    [[nodiscard]] bool topIsLeaf() const noexcept { return isLeaf_.back(); }

    void pushLeaf(char value) {
        leaves_.push_back(value);
        isLeaf_.push_back(true);
    }

    void pushSubtree(Ref root) {
        subtrees_.push_back(std::move(root));
        isLeaf_.push_back(false);
    }

    // Precondition for both pops: the stack is not empty and its top is of that kind.
    char popLeaf() noexcept {
        const char value = leaves_.back();
        leaves_.pop_back();
        isLeaf_.pop_back();
        return value;
    }

    Ref popSubtree() noexcept {
        Ref root = std::move(subtrees_.back());
        subtrees_.pop_back();
        isLeaf_.pop_back();
        return root;
    }

    void clear() noexcept {
        leaves_.clear();
        subtrees_.clear();
        isLeaf_.clear();
    }

private:
    std::vector<char> leaves_;
    std::vector<Ref> subtrees_;
    std::vector<bool> isLeaf_;  // one entry per operand, in stack order
};

}  // namespace p2p
