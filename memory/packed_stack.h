// A last-in-first-out stack of operands packed by kind, for the long stacks that deep
// expressions build: a leaf costs one bit and one byte, a subtree one bit and one reference.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bulk.h"

namespace p2p {

// `Ref` is how a subtree is held, owning or not: any movable type.
template <class Ref>
class PackedStack {
public:
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    // Precondition: not empty.
    [[nodiscard]] bool topIsLeaf() const noexcept {
        assert(!empty());
        const std::size_t top = size() - 1;
        return ((kinds_[top / kBits] >> (top % kBits)) & 1U) != 0;
    }

    // The kind is marked first: if a push throws, the stack is as it was.
    void pushLeaf(char value) {
        markKind(true);
        leaves_.push_back(value);
        ++size_;
    }

    void pushSubtree(Ref root) {
        markKind(false);
        subtrees_.push_back(std::move(root));
        ++size_;
    }

    // Precondition for both pops: the stack is not empty and its top is of that kind.
    char popLeaf() noexcept {
        assert(!empty() && topIsLeaf());
        const char value = leaves_.back();
        leaves_.pop_back();
        --size_;
        return value;
    }

    Ref popSubtree() noexcept {
        assert(!empty() && !topIsLeaf());
        Ref root = std::move(subtrees_.back());
        subtrees_.pop_back();
        --size_;
        return root;
    }

    void clear() noexcept {
        leaves_.clear();
        subtrees_.clear();
        kinds_.clear();
        size_ = 0;
    }

private:
    static constexpr std::size_t kBits = 64;

    // Records the kind of the entry about to be pushed.
    void markKind(bool leaf) {
        const std::size_t index = size_;
        const std::size_t word = index / kBits;
        if (word == kinds_.size()) {
            kinds_.push_back(0);
        }
        const std::uint64_t bit = std::uint64_t{1} << (index % kBits);
        kinds_[word] = leaf ? (kinds_[word] | bit) : (kinds_[word] & ~bit);
    }

    template <class T>
    using Buffer = std::vector<T, BulkAllocator<T>>;

    Buffer<char> leaves_;
    Buffer<Ref> subtrees_;
    Buffer<std::uint64_t> kinds_;  // bit i set: entry i from the bottom is a leaf
    // Equal to leaves_.size() + subtrees_.size(), but kept: it is read on every push and pop,
    // and deriving it there costs about a tenth of the whole conversion's instructions.
    std::size_t size_ = 0;
};

}  // namespace p2p
