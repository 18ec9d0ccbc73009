// A last-in-first-out stack of operands packed by kind, for the long stacks that deep
// expressions build: a leaf costs one bit and one byte, a subtree one bit and one reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "node_pool.h"

namespace p2p {

// `Ref` is how a subtree is held: an owning std::shared_ptr<Node> or a plain const Node*.
template <class Ref>
class PackedStack {
public:
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    // Precondition: not empty.
    [[nodiscard]] bool topIsLeaf() const noexcept {
        const std::size_t top = size_ - 1;
        return ((kinds_[top / kBits] >> (top % kBits)) & 1U) != 0;
    }

    void pushLeaf(char value) {
        leaves_.push_back(value);
        pushKind(true);
    }

    void pushSubtree(Ref root) {
        subtrees_.push_back(std::move(root));
        pushKind(false);
    }

    // Precondition for both pops: the stack is not empty and its top is of that kind.
    char popLeaf() noexcept {
        const char value = leaves_.back();
        leaves_.pop_back();
        --size_;
        return value;
    }

    Ref popSubtree() noexcept {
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

    void pushKind(bool leaf) {
        const std::size_t word = size_ / kBits;
        if (word == kinds_.size()) {
            kinds_.push_back(0);
        }
        const std::uint64_t bit = std::uint64_t{1} << (size_ % kBits);
        kinds_[word] = leaf ? (kinds_[word] | bit) : (kinds_[word] & ~bit);
        ++size_;
    }

    template <class T>
    using Buffer = std::vector<T, BulkAllocator<T>>;

    Buffer<char> leaves_;
    Buffer<Ref> subtrees_;
    Buffer<std::uint64_t> kinds_;  // bit i set: entry i from the bottom is a leaf
    std::size_t size_ = 0;
};

}  // namespace p2p
