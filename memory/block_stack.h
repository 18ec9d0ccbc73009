// A last-in-first-out stack kept in blocks that are never moved, for stacks that may grow to
// many megabytes.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "bulk.h"

namespace p2p {

// Unlike a vector, growing never copies what is already there, and no memory is touched beyond
// the entries pushed: the blocks double from 4 KiB up to 2 MiB and then stay at that size.
// The block above the top one is kept for the next pushes when pops empty it, and so are all the
// smaller blocks (4 MiB at most together), so that a stack that goes up and down does not ask for
// memory each time; blocks of the largest size beyond that go back as soon as the stack falls
// below them, so a stack that was once deep holds no more than it needs while what it built from
// its entries (a tree) grows.
//
// With `kInlineEntries` above zero, the first block holds that many entries and lives in the
// stack object itself, so that a stack that stays that shallow asks for no memory at all; the
// blocks beyond it are as above.
template <class T, std::size_t kInlineEntries = 0>
class BlockStack {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks align as operator new");

public:
    BlockStack() noexcept {
        if constexpr (kHasInline) {
            enter(0);
            top_ = begin_;
        }
    }
    ~BlockStack() { clear(); }
    BlockStack(const BlockStack&) = delete;
    BlockStack& operator=(const BlockStack&) = delete;
    BlockStack(BlockStack&&) = delete;
    BlockStack& operator=(BlockStack&&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

    // If it throws, the stack is as it was.
    void push(T value) {
        if (top_ == end_) {
            nextBlock();
        }
        std::construct_at(top_, std::move(value));
        ++top_;
        ++size_;
    }

    // Pushes `first`, then `second`, asking once whether the top block has room for both. If it
    // throws, the stack is as it was.
    void push(T first, T second) {
        if (end_ - top_ < 2) {
            push(std::move(first));
            try {
                push(std::move(second));
            } catch (...) {
                pop();
                throw;
            }
            return;
        }
        std::construct_at(top_, std::move(first));
        std::construct_at(top_ + 1, std::move(second));
        top_ += 2;
        size_ += 2;
    }

    // Precondition for both: not empty.
    [[nodiscard]] T& top() noexcept {
        assert(!empty());
        return top_[-1];
    }
    [[nodiscard]] const T& top() const noexcept {
        assert(!empty());
        return top_[-1];
    }

    void pop() noexcept {
        assert(!empty());
        std::destroy_at(--top_);
        --size_;
        if (top_ == begin_ && current_ > 0) {
            enterBelow();
        }
    }

    void clear() noexcept {
        while (!empty()) {
            pop();
        }
    }

    // The top block exposed, for loops that push and pop many entries with no call per entry:
    // entries live from `base` up to `top`, and there is room for more up to `limit` (all three
    // are null before the first push, unless the first block is inline). Such a loop stays inside
    // the block, begins and ends the entries' lifetimes itself, and hands its new top back through
    // setTop before the stack is used otherwise. With an inline first block, the window has room
    // from the start.
    struct Window {
        T* base;
        T* top;
        T* limit;
    };
    [[nodiscard]] Window window() noexcept { return {begin_, top_, end_}; }

    // Precondition: `top` lies in the top block, and the entries below it are alive.
    void setTop(T* top) noexcept {
        assert(top >= begin_ && top <= end_);
        size_ = size_ + static_cast<std::size_t>(top - begin_) -
                static_cast<std::size_t>(top_ - begin_);
        top_ = top;
        if (top_ == begin_ && current_ > 0) {
            enterBelow();  // as pop does: the top entry is always in the current block
        }
    }

private:
    static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;
    static constexpr std::size_t kLargestBlockBytes = std::size_t{1} << 21;
    static constexpr bool kHasInline = kInlineEntries > 0;
    // Block `i` of the stack is blocks_[i - kFirstAllocated]: block 0 is the inline one, if any.
    static constexpr std::size_t kFirstAllocated = kHasInline ? 1 : 0;

    void nextBlock() {
        const std::size_t next = begin_ == nullptr ? 0 : current_ + 1;
        if (next == blocks_.size() + kFirstAllocated) {
            const std::size_t bytes = blocks_.empty()
                                          ? kFirstBlockBytes
                                          : std::min(2 * blocks_.back().size(), kLargestBlockBytes);
            blocks_.emplace_back(bytes < sizeof(T) ? sizeof(T) : bytes);  // all or nothing
        }
        enter(next);
        top_ = begin_;
    }

    // The block below, full, becomes the top one; the block just emptied is kept, and any of
    // the largest size above it go back. Seldom called, and kept out of pop, which is.
    [[gnu::noinline]] void enterBelow() noexcept {
        enter(current_ - 1);
        top_ = end_;
        while (blocks_.size() + kFirstAllocated > current_ + 2 &&
               blocks_.back().size() >= kLargestBlockBytes) {
            blocks_.pop_back();
        }
    }

    void enter(std::size_t block) noexcept {
        current_ = block;
        // The block's bytes hold the entries: they are created in it one by one by push.
        if (kHasInline && block == 0) {
            begin_ = reinterpret_cast<T*>(inline_.data());
            end_ = begin_ + kInlineEntries;
            return;
        }
        const BulkBlock& bytes = blocks_[block - kFirstAllocated];
        begin_ = reinterpret_cast<T*>(bytes.data());
        end_ = begin_ + bytes.size() / sizeof(T);
    }

    std::vector<BulkBlock> blocks_;
    std::size_t current_ = 0;  // the block that holds the top entry
    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* top_ = nullptr;  // one past the top entry
    std::size_t size_ = 0;
    // Block 0, when it is inline; nothing at all otherwise.
    alignas(T) [[no_unique_address]] std::array<std::byte, kInlineEntries * sizeof(T)> inline_;
};

}  // namespace p2p
