// A last-in-first-out stack of characters and references packed by kind, for the long work lists
// that walks of deep trees keep: a character costs one byte, a reference itself and a count.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "block_stack.h"

namespace p2p {

// `Ref` is how a subtree is held, owning or not: any movable type. Leaves and subtrees are kept
// apart, each subtree with the number of leaves below it in the stack; the top is a leaf when
// there are more leaves than that below the topmost subtree.
template <class Ref>
class PackedStack {
public:
    [[nodiscard]] std::size_t size() const noexcept { return leaves_.size() + subtrees_.size(); }
    [[nodiscard]] bool empty() const noexcept { return leaves_.empty() && subtrees_.empty(); }
    // Precondition: not empty.
    [[nodiscard]] bool topIsLeaf() const noexcept {
        assert(!empty());
        return subtrees_.empty() || leaves_.size() > subtrees_.top().leavesBelow;
    }

    // If a push throws, the stack is as it was.
    void pushLeaf(char value) { leaves_.push(value); }
    void pushSubtree(Ref root) { subtrees_.push(Subtree{std::move(root), leaves_.size()}); }

    // Precondition for both pops: the stack is not empty and its top is of that kind.
    char popLeaf() noexcept {
        assert(!empty() && topIsLeaf());
        const char value = leaves_.top();
        leaves_.pop();
        return value;
    }

    Ref popSubtree() noexcept {
        assert(!empty() && !topIsLeaf());
        Ref root = std::move(subtrees_.top().root);
        subtrees_.pop();
        return root;
    }

    void clear() noexcept {
        leaves_.clear();
        subtrees_.clear();
    }

private:
    struct Subtree {
        Ref root;
        std::size_t leavesBelow;
    };

    BlockStack<char> leaves_;
    BlockStack<Subtree> subtrees_;
};

}  // namespace p2p
