// Slab bookkeeping for NodePool.
#include "node_pool.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "system.h"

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

// Room for the slab header at the start of each slab; a multiple of any chunk alignment.
constexpr std::size_t kHeaderBytes = 64;

// The slab numbers' bookkeeping beside the table, under one lock: numbers given back, reused
// last first, and the lowest number never given out. The lock is held for a few instructions,
// never across a system call, so a spin serves.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design, see the
// table in the header
constinit std::atomic_flag slabNumbersLock;
constinit std::array<std::uint32_t, NodePool::kSlabNumbers> freedSlabNumbers{};
constinit std::size_t freedSlabNumberCount = 0;
constinit std::uint32_t unusedSlabNumber = 1;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

class SlabNumbersLock {
public:
    SlabNumbersLock() noexcept {
        while (slabNumbersLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SlabNumbersLock() { slabNumbersLock.clear(std::memory_order_release); }
    SlabNumbersLock(const SlabNumbersLock&) = delete;
    SlabNumbersLock& operator=(const SlabNumbersLock&) = delete;
    SlabNumbersLock(SlabNumbersLock&&) = delete;
    SlabNumbersLock& operator=(SlabNumbersLock&&) = delete;
};

}  // namespace

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): shared by design
constinit std::array<std::byte*, NodePool::kSlabNumbers> NodePool::firstChunks_{};

std::uint32_t NodePool::addSlab(std::byte* firstChunk) {
    const SlabNumbersLock lock;
    std::uint32_t number = 0;
    if (freedSlabNumberCount != 0) {
        number = freedSlabNumbers[--freedSlabNumberCount];
    } else if (unusedSlabNumber < kSlabNumbers) {
        number = unusedSlabNumber++;
    } else {
        throw std::bad_alloc();
    }
    firstChunks_[number] = firstChunk;
    return number;
}

void NodePool::removeSlab(std::uint32_t number) noexcept {
    const SlabNumbersLock lock;
    firstChunks_[number] = nullptr;
    freedSlabNumbers[freedSlabNumberCount++] = number;
}

struct NodePool::Slab {
    Link link;  // in the pool's list of retired slabs, or linked to itself
    std::size_t chunkBytes;
    std::size_t live = 0;  // chunks handed out and not yet returned
    // Returned chunks, reused while filling. Each holds the address of the next in its first
    // bytes, copied in and out whole, since chunks need not be aligned for a pointer.
    std::byte* freeList = nullptr;
    std::byte* unused;             // first chunk never handed out
    std::uint32_t number = 0;      // in the table of slabs, where chunks are named by number
    std::uint32_t unusedName = 0;  // the name of `unused`, where chunks are named by number
    bool filling = true;           // still the pool's source of new chunks

    explicit Slab(std::size_t chunk) noexcept
        : link{&link, &link}, chunkBytes(chunk), unused(firstChunk()) {}

    [[nodiscard]] std::byte* firstChunk() noexcept {
        return reinterpret_cast<std::byte*>(this) + kHeaderBytes;
    }
    [[nodiscard]] const std::byte* end() const noexcept {
        return reinterpret_cast<const std::byte*>(this) + kSlabBytes;
    }

    // Every chunk is free again: the slab is filled from its start, as if new. The freed chunks
    // stay poisoned, links and all, until they are handed out again.
    void startOver() noexcept {
        P2P_POISON(firstChunk(), static_cast<std::size_t>(unused - firstChunk()));
        freeList = nullptr;
        unused = firstChunk();
        unusedName = number << kPlaceBits;
    }

    [[nodiscard]] bool full() const noexcept {
        return freeList == nullptr && static_cast<std::size_t>(end() - unused) < chunkBytes;
    }

    static Slab* of(void* chunk) noexcept {
        const auto offset = reinterpret_cast<std::uintptr_t>(chunk) & (kSlabBytes - 1);
        Slab* slab = reinterpret_cast<Slab*>(static_cast<std::byte*>(chunk) - offset);
        assert(offset >= kHeaderBytes && (offset - kHeaderBytes) % slab->chunkBytes == 0 &&
               "not a chunk of a pool");
        return slab;
    }

    // The link is the slab's first member, so a linked slab is found from its link.
    static Slab* fromLink(Link* linked) noexcept { return reinterpret_cast<Slab*>(linked); }

    static Slab* create(std::size_t chunk) {
        static_assert(sizeof(Slab) <= kHeaderBytes);
        void* memory = os::acquireAligned(kSlabBytes, kSlabBytes);
        os::adviseHugePages(memory, kSlabBytes);
        Slab* slab = std::construct_at(static_cast<Slab*>(memory), chunk);
        P2P_POISON(slab->firstChunk(), kSlabBytes - kHeaderBytes);  // no chunk is handed out yet
        if constexpr (kNamedBySlab) {
            try {
                slab->number = addSlab(slab->firstChunk());
            } catch (...) {
                std::destroy_at(slab);
                os::releaseAligned(memory, kSlabBytes, kSlabBytes);
                throw;
            }
            slab->unusedName = slab->number << kPlaceBits;
        }
        return slab;
    }

    // The name of a chunk of this slab.
    [[nodiscard]] ChunkName nameOf(std::byte* chunk) noexcept {
        if constexpr (kNamedBySlab) {
            // Only a reused chunk comes here: a division is rare enough.
            const auto place = static_cast<std::size_t>(chunk - firstChunk()) / chunkBytes;
            return ChunkName::from(
                static_cast<std::uint32_t>((std::size_t{number} << kPlaceBits) + place));
        } else {
            std::uint32_t address = 0;
            std::memcpy(&address, &chunk, sizeof address);
            return ChunkName::from(address);
        }
    }

    static std::byte* nextFree(const std::byte* chunk) noexcept {
        std::byte* next = nullptr;
        std::memcpy(&next, chunk, sizeof next);
        return next;
    }

    void unlink() noexcept {
        link.prev->next = link.next;
        link.next->prev = link.prev;
        link.prev = link.next = &link;
    }

    // The pool moves on; the slab is freed now if it is empty, otherwise by its last chunk.
    static void retire(Slab* slab, Link& retired) noexcept {
        slab->filling = false;
        if (slab->live == 0) {
            destroy(slab);
            return;
        }
        slab->link.prev = &retired;
        slab->link.next = retired.next;
        retired.next->prev = &slab->link;
        retired.next = &slab->link;
    }

    // Chunks poisoned on the free list are unpoisoned first: the memory goes straight back to
    // the system, and whatever it maps there next must not carry the old marks.
    static void destroy(Slab* slab) noexcept {
        slab->unlink();
        if constexpr (kNamedBySlab) {
            removeSlab(slab->number);
        }
        std::destroy_at(slab);
        P2P_UNPOISON(slab, kSlabBytes);
        os::releaseAligned(slab, kSlabBytes, kSlabBytes);
    }
};

NodePool::NodePool(std::size_t bytes, std::size_t alignment)
    : chunkBytes_(chunkBytesFor(bytes, alignment)) {
    assert(alignment != 0 && (alignment & (alignment - 1)) == 0 &&
           alignment <= alignof(std::max_align_t) && "an alignment that slabs can give");
    assert(chunkBytes_ <= kSlabBytes - kHeaderBytes && "a chunk that fits in a slab");
}

NodePool::~NodePool() {
    if (filling_ != nullptr) {
        Slab::retire(filling_, retired_);
    }
    // Slabs that still hold chunks free themselves when their last chunk goes.
    for (Link* linked = retired_.next; linked != &retired_;) {
        Link* next = linked->next;
        linked->prev = linked->next = linked;
        linked = next;
    }
}

NodePool::Named NodePool::allocateNamed() {
    if (filling_ == nullptr || filling_->full()) {
        Slab* fresh = Slab::create(chunkBytes_);
        if (filling_ != nullptr) {
            Slab::retire(filling_, retired_);
        }
        filling_ = fresh;
    }
    Slab& slab = *filling_;
    std::byte* chunk = nullptr;
    ChunkName name;
    if (slab.freeList != nullptr) {
        chunk = slab.freeList;
        P2P_UNPOISON(chunk, chunkBytes_);
        slab.freeList = Slab::nextFree(chunk);
        name = slab.nameOf(chunk);
    } else {
        chunk = slab.unused;
        P2P_UNPOISON(chunk, chunkBytes_);
        slab.unused += chunkBytes_;
        if constexpr (kNamedBySlab) {
            name = ChunkName::from(slab.unusedName++);
        } else {
            name = slab.nameOf(chunk);
        }
    }
    ++slab.live;
    return {chunk, name};
}

void NodePool::deallocate(void* chunk) noexcept {
    Slab* slab = Slab::of(chunk);
    assert(slab->live > 0);
    --slab->live;
    if (slab->filling) {
        if (slab->live == 0) {
            slab->startOver();
            return;
        }
        std::memcpy(chunk, &slab->freeList, sizeof slab->freeList);
        slab->freeList = static_cast<std::byte*>(chunk);
        // Only the pool's link stays readable until the chunk is handed out again.
        P2P_POISON(slab->freeList + sizeof slab->freeList,
                   slab->chunkBytes - sizeof slab->freeList);
    } else if (slab->live == 0) {
        Slab::destroy(slab);
    }
}

NodePool::Run NodePool::beginRun() noexcept {
    if (filling_ == nullptr) {
        return {};
    }
    Slab& slab = *filling_;
    P2P_UNPOISON(slab.unused, static_cast<std::size_t>(slab.end() - slab.unused));
    if constexpr (kNamedBySlab) {
        return {slab.unused, slab.end(), slab.unusedName};
    } else {
        return {slab.unused, slab.end(), slab.nameOf(slab.unused).number()};
    }
}

void NodePool::endRun(const Run& run) noexcept {
    if (filling_ == nullptr) {
        assert(run.next == nullptr && "a run of this pool");
        return;
    }
    Slab& slab = *filling_;
    assert(run.next >= slab.unused && run.next <= slab.end() && "a run of this pool");
    slab.live += static_cast<std::size_t>(run.next - slab.unused) / chunkBytes_;
    slab.unused = run.next;
    if constexpr (kNamedBySlab) {
        slab.unusedName = run.name;
    }
    P2P_POISON(slab.unused, static_cast<std::size_t>(slab.end() - slab.unused));
}

std::size_t NodePool::liveChunks() const noexcept {
    std::size_t live = filling_ != nullptr ? filling_->live : 0;
    for (Link* linked = retired_.next; linked != &retired_; linked = linked->next) {
        live += Slab::fromLink(linked)->live;
    }
    return live;
}

}  // namespace p2p
