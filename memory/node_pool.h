// A pool of equal-sized chunks carved from aligned slabs, for the millions of tree nodes that a
// large expression makes.
#pragma once

#include <cstddef>

namespace p2p {

// Hands out chunks of one size, fixed when the pool is made, carved from slabs that are aligned
// to their own size: 2 MiB on Linux (one huge page where the system offers them, so building a
// large tree costs few page faults) and 64 KiB on Windows (the system's allocation granularity,
// so no address space is reserved beyond what is used); sanitized builds use 64 KiB everywhere.
// A chunk finds its slab by masking its own address, so freeing needs no pool. Chunks freed
// while their slab is still being filled are reused. A slab goes back to the system once its
// last chunk is freed and the pool has moved on from it, so chunks may outlive the pool that
// handed them out.
class NodePool {
public:
    // Chunks of at least `bytes` bytes, aligned to `alignment` (at most alignof(max_align_t)).
    NodePool(std::size_t bytes, std::size_t alignment);
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    NodePool(NodePool&&) = delete;
    NodePool& operator=(NodePool&&) = delete;

    [[nodiscard]] std::size_t chunkBytes() const noexcept { return chunkBytes_; }

    // The chunk size for requests of `bytes` aligned to `alignment`: at least room for the link
    // that a freed chunk holds, rounded up to the alignment.
    static constexpr std::size_t chunkBytesFor(std::size_t bytes, std::size_t alignment) noexcept {
        const std::size_t size = bytes > sizeof(void*) ? bytes : sizeof(void*);
        return (size + alignment - 1) / alignment * alignment;
    }

    // Uninitialised memory for one chunk. Throws std::bad_alloc when the system has no slab.
    void* allocate();
    // Precondition: `chunk` came from allocate() of some pool and is not yet freed.
    static void deallocate(void* chunk) noexcept;

    // Chunks of this pool not yet freed. Walks the pool's slabs: meant for tests and checks.
    [[nodiscard]] std::size_t liveChunks() const noexcept;

    // The size and alignment of every slab on this platform.
    static std::size_t slabBytes() noexcept;

private:
    // Links the pool's slabs that still hold chunks, so that the pool can count them and, when
    // it goes, leave them to free themselves.
    struct Link {
        Link* prev;
        Link* next;
    };
    struct Slab;

    std::size_t chunkBytes_;
    Slab* filling_ = nullptr;             // the slab that new chunks come from
    Link retired_{&retired_, &retired_};  // slabs moved on from that still hold chunks
};

}  // namespace p2p
