// Slab bookkeeping for NodePool, bulk buffers, and the one platform-specific hint: asking Linux
// to back slabs and bulk buffers with transparent huge pages.
#include "node_pool.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define P2P_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define P2P_ASAN 1
#endif
#if defined(P2P_ASAN)
#include <sanitizer/asan_interface.h>
#define P2P_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define P2P_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define P2P_POISON(address, bytes) static_cast<void>(0)
#define P2P_UNPOISON(address, bytes) static_cast<void>(0)
#endif

namespace p2p {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// One huge page on x86; slabs are aligned to their size so a chunk finds its slab by masking.
// Sanitized builds use small slabs: the sanitizer marks every slab's memory on each allocation
// and release, and small slabs make the pool cross slab boundaries often under test.
#if defined(P2P_ASAN)
constexpr std::size_t kSlabBytes = std::size_t{1} << 16;
#else
constexpr std::size_t kSlabBytes = kHugePageBytes;
#endif
constexpr std::size_t kMaxChunkBytes = 256;
constexpr std::size_t kHeaderBytes =
    64;  // room for the slab header, a multiple of any chunk alignment

bool pooled(std::size_t bytes, std::size_t alignment) noexcept {
    return bytes != 0 && bytes <= kMaxChunkBytes && alignment <= alignof(std::max_align_t);
}

std::size_t chunkSize(std::size_t bytes, std::size_t alignment) noexcept {
    const std::size_t grain = alignment > alignof(void*) ? alignment : alignof(void*);
    return (bytes + grain - 1) / grain * grain;
}

// A fresh 4 KiB page costs a fault each; one 2 MiB page covers 512 of them. Only a hint: where it
// is refused, the memory simply uses small pages.
void adviseHugePages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
}

void* acquireSlabMemory() {
    void* memory = ::operator new (kSlabBytes, std::align_val_t{kSlabBytes});
    adviseHugePages(memory, kSlabBytes);
    return memory;
}

void releaseSlabMemory(void* memory) noexcept {
    ::operator delete (memory, std::align_val_t{kSlabBytes});
}

std::size_t bulkBytes(std::size_t bytes) noexcept {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

struct NodePool::Slab {
    struct FreeChunk {
        FreeChunk* next;
    };

    std::size_t chunkBytes;
    std::size_t live = 0;           // chunks handed out and not yet returned
    bool filling = true;            // still the pool's source of new chunks
    FreeChunk* freeList = nullptr;  // returned chunks, reused while filling
    std::byte* unused;              // first chunk never handed out
    std::byte* end;

    explicit Slab(std::size_t chunk) noexcept
        : chunkBytes(chunk),
          unused(reinterpret_cast<std::byte*>(this) + kHeaderBytes),
          end(reinterpret_cast<std::byte*>(this) + kSlabBytes) {}

    [[nodiscard]] bool full() const noexcept {
        return freeList == nullptr && static_cast<std::size_t>(end - unused) < chunkBytes;
    }

    static Slab* of(void* chunk) noexcept {
        const auto offset = reinterpret_cast<std::uintptr_t>(chunk) & (kSlabBytes - 1);
        return reinterpret_cast<Slab*>(static_cast<std::byte*>(chunk) - offset);
    }

    static Slab* create(std::size_t chunk) {
        static_assert(sizeof(Slab) <= kHeaderBytes);
        void* memory = acquireSlabMemory();
        return std::construct_at(static_cast<Slab*>(memory), chunk);
    }

    // The pool moves on; the slab is freed now if it is empty, otherwise by its last chunk.
    static void retire(Slab* slab) noexcept {
        slab->filling = false;
        if (slab->live == 0) {
            destroy(slab);
        }
    }

    // Chunks poisoned on the free list need no unpoisoning: the allocator takes the memory back
    // whatever its marks.
    static void destroy(Slab* slab) noexcept {
        std::destroy_at(slab);
        releaseSlabMemory(slab);
    }
};

NodePool::~NodePool() {
    if (filling_ != nullptr) {
        Slab::retire(filling_);
    }
}

void* NodePool::allocate(std::size_t bytes, std::size_t alignment) {
    if (!pooled(bytes, alignment)) {
        return ::operator new (bytes, std::align_val_t{alignment});
    }
    const std::size_t size = chunkSize(bytes, alignment);
    if (filling_ == nullptr || filling_->chunkBytes != size || filling_->full()) {
        Slab* fresh = Slab::create(size);
        if (filling_ != nullptr) {
            Slab::retire(filling_);
        }
        filling_ = fresh;
    }
    Slab& slab = *filling_;
    void* chunk = nullptr;
    if (slab.freeList != nullptr) {
        chunk = slab.freeList;
        P2P_UNPOISON(chunk, size);
        slab.freeList = slab.freeList->next;
    } else {
        chunk = slab.unused;
        slab.unused += size;
    }
    ++slab.live;
    return chunk;
}

void NodePool::deallocate(void* chunk, std::size_t bytes, std::size_t alignment) noexcept {
    if (!pooled(bytes, alignment)) {
        ::operator delete (chunk, std::align_val_t{alignment});
        return;
    }
    Slab* slab = Slab::of(chunk);
    --slab->live;
    if (slab->filling) {
        slab->freeList = std::construct_at(static_cast<Slab::FreeChunk*>(chunk),
                                           Slab::FreeChunk{slab->freeList});
        // Only the pool's link stays readable until the chunk is handed out again.
        P2P_POISON(static_cast<std::byte*>(chunk) + sizeof(Slab::FreeChunk),
                   slab->chunkBytes - sizeof(Slab::FreeChunk));
    } else if (slab->live == 0) {
        Slab::destroy(slab);
    }
}

void* allocateBulk(std::size_t bytes) {
    if (bytes < kHugePageBytes) {
        return ::operator new(bytes);
    }
    const std::size_t whole = bulkBytes(bytes);
    void* memory = ::operator new (whole, std::align_val_t{kHugePageBytes});
    adviseHugePages(memory, whole);
    return memory;
}

void deallocateBulk(void* memory, std::size_t bytes) noexcept {
    if (bytes < kHugePageBytes) {
        ::operator delete(memory);
    } else {
        ::operator delete (memory, std::align_val_t{kHugePageBytes});
    }
}

}  // namespace p2p
