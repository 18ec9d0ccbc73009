// Memory for blocks that may be many megabytes each: the blocks of deep operand stacks and of
// the printer's text.
#pragma once

#include <cstddef>
#include <utility>

namespace p2p {

// Raw memory for a block of `bytes`. On Linux a request from 2 MiB up comes in whole huge
// pages where the system offers them, so it costs few page faults; anything else goes to the
// global allocator. Throws std::bad_alloc.
void* allocateBulk(std::size_t bytes);
// Precondition: `memory` came from allocateBulk(bytes) with the same `bytes`.
void deallocateBulk(void* memory, std::size_t bytes) noexcept;

// An uninitialised block of bytes from allocateBulk, owned: freed when the block goes.
class BulkBlock {
public:
    explicit BulkBlock(std::size_t bytes)
        : data_(static_cast<char*>(allocateBulk(bytes))), size_(bytes) {}
    ~BulkBlock() {
        if (data_ != nullptr) {
            deallocateBulk(data_, size_);
        }
    }
    BulkBlock(BulkBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    BulkBlock& operator=(BulkBlock&& other) noexcept {
        BulkBlock(std::move(other)).swap(*this);
        return *this;
    }
    BulkBlock(const BulkBlock&) = delete;
    BulkBlock& operator=(const BulkBlock&) = delete;

    [[nodiscard]] char* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    void swap(BulkBlock& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    char* data_;
    std::size_t size_;
};

}  // namespace p2p
