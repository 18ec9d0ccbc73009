// Memory for large trees: a pool of aligned slabs for millions of equal-sized nodes with the
// allocator that std::allocate_shared draws from it, and an allocator for the large buffers that
// walking deep expressions needs.
#pragma once

#include <cstddef>
#include <memory>

namespace p2p {

// Hands out fixed-size chunks carved from 2 MiB slabs (each one huge page where the system
// offers them), so building a large tree costs few page faults and freeing it costs no walk of a
// general-purpose heap. Chunks freed while their slab is still being filled are reused. A slab
// goes back to the system once its last chunk is freed and the pool has moved on from it, so
// chunks may outlive the pool that handed them out.
class NodePool {
public:
    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    NodePool(NodePool&&) = delete;
    NodePool& operator=(NodePool&&) = delete;

    // Requests too large or too strictly aligned for a slab go to the global allocator.
    void* allocate(std::size_t bytes, std::size_t alignment);
    // Needs no pool: a chunk finds its slab from its own address.
    static void deallocate(void* chunk, std::size_t bytes, std::size_t alignment) noexcept;

private:
    struct Slab;
    Slab* filling_ = nullptr;  // the slab that new chunks come from
};

// A standard allocator over a NodePool, for std::allocate_shared<Node>.
template <class T>
class NodeAllocator {
public:
    using value_type = T;

    explicit NodeAllocator(NodePool& pool) noexcept : pool_(&pool) {}
    template <class U>
    explicit(false) NodeAllocator(const NodeAllocator<U>& other) noexcept : pool_(other.pool()) {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(pool_->allocate(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* chunk, std::size_t count) noexcept {
        NodePool::deallocate(chunk, count * sizeof(T), alignof(T));
    }

    [[nodiscard]] NodePool* pool() const noexcept { return pool_; }

    template <class U>
    bool operator==(const NodeAllocator<U>& other) const noexcept {
        return pool_ == other.pool();
    }

private:
    NodePool* pool_;
};

// Raw memory for buffers that may grow large. From 2 MiB up it comes in whole huge pages where
// the system offers them, so a buffer of many megabytes costs few page faults; smaller requests
// go to the global allocator.
void* allocateBulk(std::size_t bytes);
void deallocateBulk(void* memory, std::size_t bytes) noexcept;

// A stateless standard allocator over allocateBulk, for the vectors of deep operand stacks.
template <class T>
class BulkAllocator {
public:
    using value_type = T;

    BulkAllocator() noexcept = default;
    template <class U>
    explicit(false) BulkAllocator(const BulkAllocator<U>& /*other*/) noexcept {}

    // T may itself be a pointer (a stack of node pointers); sizeof(T) is meant either way.
    T* allocate(std::size_t count) {
        return static_cast<T*>(
            allocateBulk(count * sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        deallocateBulk(memory, count * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
    }

    template <class U>
    bool operator==(const BulkAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

}  // namespace p2p
