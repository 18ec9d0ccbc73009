// Slab bookkeeping for NodePool.
#include "node_pool.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "checkers.h"
#include "system.h"

namespace p2p {

namespace {

// The table's bookkeeping, under one lock: the table once reserved (NodePool::slabs_ reads it),
// how many of its entries have memory, the number given back last (0 for none), and the lowest
// number never given out. The lock is held for a few instructions, and across a system call only
// when the table is reserved or grows by a page, once per 512 slabs, so a spin serves.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design, see the
// table in the header
constinit std::atomic_flag slabNumbersLock;
constinit std::byte** table = nullptr;
constinit std::size_t committedEntries = 0;
constinit std::uint32_t freedSlabNumber = 0;
constinit std::uint32_t unusedSlabNumber = 1;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// Entries committed at once: one page of 4 KiB.
constexpr std::size_t kTableStep = std::size_t{4096} / sizeof(std::byte*);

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

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design
constinit std::array<std::byte*, NodePool::kStaticTable ? NodePool::kSlabNumbers : 1>
    NodePool::staticSlabs_{};
constinit std::byte* const* NodePool::slabs_ = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::uint32_t NodePool::addSlab(std::byte* slab) {
    static_assert(!kNamedBySlab || kSlabNumbers % kTableStep == 0);
    const SlabNumbersLock lock;
    if (table == nullptr) {
        if constexpr (kStaticTable) {
            table = staticSlabs_.data();
            committedEntries = kSlabNumbers;  // the system backs its pages as they are written
        } else {
            table = static_cast<std::byte**>(os::reserve(kSlabNumbers * sizeof(std::byte*)));
        }
        slabs_ = table;
    }
    std::uint32_t number = 0;
    if (freedSlabNumber != 0) {
        number = freedSlabNumber;
        freedSlabNumber =
            static_cast<std::uint32_t>(reinterpret_cast<std::byte**>(table[number]) - table);
    } else if (unusedSlabNumber < kSlabNumbers) {
        number = unusedSlabNumber;
        if (number >= committedEntries) {
            os::commit(table + committedEntries, kTableStep * sizeof(std::byte*));
            committedEntries += kTableStep;
        }
        ++unusedSlabNumber;
    } else {
        throw std::bad_alloc();  // every number is in use: 64 GiB of slabs
    }
    table[number] = slab;
    return number;
}

void NodePool::removeSlab(std::uint32_t number) noexcept {
    const SlabNumbersLock lock;
    // The entry of a number given back holds the place of the entry of the one given back
    // before it; the entry of number 0 stands for none.
    table[number] = reinterpret_cast<std::byte*>(table + freedSlabNumber);
    freedSlabNumber = number;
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
    // stay closed off to the program, links and all, until they are handed out again.
    void startOver() noexcept {
        checkers::closeOff(firstChunk(), static_cast<std::size_t>(unused - firstChunk()));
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
        checkers::closeOff(slab->firstChunk(), kSlabBytes - kHeaderBytes);  // none handed out yet
        if constexpr (kNamedBySlab) {
            try {
                slab->number = addSlab(static_cast<std::byte*>(memory));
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

    // The checkers' marks are cleared first: the memory goes straight back to the system, and
    // whatever it maps there next must not carry them. Once per slab, so kept out of line: the
    // rest of deallocate stays small enough to be inlined where nodes are freed.
    [[gnu::cold]] static void destroy(Slab* slab) noexcept {
        slab->unlink();
        if constexpr (kNamedBySlab) {
            removeSlab(slab->number);
        }
        std::destroy_at(slab);
        checkers::forget(slab, kSlabBytes);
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
        checkers::open(chunk, sizeof slab.freeList);
        slab.freeList = Slab::nextFree(chunk);
        name = slab.nameOf(chunk);
    } else {
        chunk = slab.unused;
        slab.unused += chunkBytes_;
        if constexpr (kNamedBySlab) {
            name = ChunkName::from(slab.unusedName++);
        } else {
            name = slab.nameOf(chunk);
        }
    }
    ++slab.live;
    checkers::handOut(chunk, chunkBytes_);
    return {chunk, name};
}

void NodePool::deallocate(void* chunk) noexcept {
    Slab* slab = Slab::of(chunk);
    checkers::takeBack(chunk, slab->chunkBytes);
    assert(slab->live > 0);
    --slab->live;
    if (slab->filling) {
        if (slab->live == 0) {
            slab->startOver();
            return;
        }
        // The pool's link is written, and stays closed off to the program with the rest.
        checkers::open(chunk, sizeof slab->freeList);
        std::memcpy(chunk, &slab->freeList, sizeof slab->freeList);
        checkers::closeOff(chunk, sizeof slab->freeList);
        slab->freeList = static_cast<std::byte*>(chunk);
    } else if (slab->live == 0) {
        Slab::destroy(slab);
    }
}

void NodePool::Sweep::tellCheckers(void* chunk) noexcept {
    checkers::takeBack(chunk, Slab::of(chunk)->chunkBytes);
}

void NodePool::Sweep::moveTo(void* slab) noexcept {
    if (slab_ != nullptr) {
        Slab* done = static_cast<Slab*>(slab_);
        assert(done->live >= count_ && "chunks handed out");
        done->live -= count_;
        if (done->live == 0) {
            if (done->filling) {
                done->startOver();
            } else {
                Slab::destroy(done);
            }
        }
    }
    slab_ = slab;
    count_ = 0;
}

NodePool::Run NodePool::beginRun() noexcept {
    if (filling_ == nullptr) {
        return {};
    }
    Slab& slab = *filling_;
    checkers::open(slab.unused, static_cast<std::size_t>(slab.end() - slab.unused));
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
    if (checkers::kMemcheck && checkers::underValgrind()) {
        // Each chunk taken is a block of its own, as if allocate() had handed it out; outside
        // valgrind the loop is not entered, so a run costs nothing per chunk here.
        for (std::byte* chunk = slab.unused; chunk != run.next; chunk += chunkBytes_) {
            checkers::handOut(chunk, chunkBytes_, true);
        }
    }
    slab.unused = run.next;
    if constexpr (kNamedBySlab) {
        slab.unusedName = run.name;
    }
    checkers::closeOff(slab.unused, static_cast<std::size_t>(slab.end() - slab.unused));
}

std::size_t NodePool::liveChunks() const noexcept {
    std::size_t live = filling_ != nullptr ? filling_->live : 0;
    for (Link* linked = retired_.next; linked != &retired_; linked = linked->next) {
        live += Slab::fromLink(linked)->live;
    }
    return live;
}

}  // namespace p2p
