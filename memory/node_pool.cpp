// Slab bookkeeping for NodePool.
#include "node_pool.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "checkers.h"
#include "system.h"

namespace p2p {

namespace {

// The table's bookkeeping, under one mutex: the table once reserved (NodePool::slabs_ reads it),
// how many of its entries have memory, the number freed last (0 for none), the lowest number
// never assigned, and how many numbers are in use and may be at once. The mutex is taken only
// when a slab is added or removed.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design, see the
// table in the header
constinit std::byte** table = nullptr;
constinit std::size_t committedEntries = 0;
constinit std::uint32_t freedSlabNumber = 0;
constinit std::uint32_t freshSlabNumber = 1;
constinit std::size_t numberedSlabs = 0;
constinit std::size_t slabNumberLimit = NodePool::kSlabNumbers - 1;  // all but 0
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// The mutex, made on first use: where std::mutex cannot be made at compile time (MinGW), a pool
// made by another static object's constructor still finds it made.
std::mutex& slabTableMutex() {
    static std::mutex mutex;
    return mutex;
}

// Entries committed at once: one page of 4 KiB.
constexpr std::size_t kTableCommitEntries = std::size_t{4096} / sizeof(std::byte*);

}  // namespace

TooManyNodes::TooManyNodes(std::size_t most) noexcept {
    constexpr std::string_view kStart = "too many nodes: the pool holds at most ";
    constexpr std::string_view kEnd = " at once";
    char* at = std::copy(kStart.begin(), kStart.end(), message_.begin());
    char* const last = message_.data() + message_.size() - kEnd.size() - 1;
    at = std::to_chars(at, last, most).ptr;  // 20 digits at most: always room
    std::copy(kEnd.begin(), kEnd.end(), at);
}

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design
constinit std::array<std::byte*, NodePool::kStaticTable ? NodePool::kSlabNumbers : 1>
    NodePool::staticSlabs_{};
constinit std::byte* const* NodePool::slabs_ = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::uint32_t NodePool::addSlab(std::byte* slab, std::size_t chunkBytes) {
    static_assert(!kIndexedBySlab || kSlabNumbers % kTableCommitEntries == 0);
    const std::lock_guard lock(slabTableMutex());
    if (numberedSlabs == slabNumberLimit) {
        throw TooManyNodes(slabNumberLimit * ((kSlabBytes - kHeaderBytes) / chunkBytes));
    }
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
    } else {
        // No number is free, and fewer than the limit are in use: a fresh one is left.
        assert(freshSlabNumber < kSlabNumbers);
        number = freshSlabNumber;
        if (number >= committedEntries) {
            os::commit(table + committedEntries, kTableCommitEntries * sizeof(std::byte*));
            committedEntries += kTableCommitEntries;
        }
        ++freshSlabNumber;
    }
    table[number] = slab;
    ++numberedSlabs;
    return number;
}

void NodePool::removeSlab(std::uint32_t number) noexcept {
    const std::lock_guard lock(slabTableMutex());
    // The entry of a freed number holds the place of the entry of the number freed before it;
    // the entry of number 0 stands for none.
    table[number] = reinterpret_cast<std::byte*>(table + freedSlabNumber);
    freedSlabNumber = number;
    --numberedSlabs;
}

NodePool::SlabNumberLimitForTest::SlabNumberLimitForTest(std::size_t more) noexcept {
    const std::lock_guard lock(slabTableMutex());
    before_ = slabNumberLimit;  // NOLINT(cppcoreguidelines-prefer-member-initializer): read locked
    slabNumberLimit = std::min(numberedSlabs + more, kSlabNumbers - 1);
}

NodePool::SlabNumberLimitForTest::~SlabNumberLimitForTest() {
    const std::lock_guard lock(slabTableMutex());
    slabNumberLimit = before_;
}

struct NodePool::Slab {
    Link link;  // in the pool's list of retired slabs, or linked to itself
    std::size_t chunkBytes;
    std::size_t live = 0;  // chunks allocated and not yet freed
    // Freed chunks, reused while filling. Each holds the address of the next in its first
    // bytes, copied in and out whole, since chunks need not be aligned for a pointer.
    std::byte* freeList = nullptr;
    std::byte* fresh;              // the first fresh chunk: never allocated
    std::uint32_t number = 0;      // in the table of slabs, where chunks are indexed by number
    std::uint32_t freshIndex = 0;  // the index of `fresh`, where chunks are indexed by number
    bool filling = true;           // still the pool's source of new chunks

    explicit Slab(std::size_t chunk) noexcept
        : link{&link, &link}, chunkBytes(chunk), fresh(firstChunk()) {}

    [[nodiscard]] std::byte* firstChunk() noexcept {
        return reinterpret_cast<std::byte*>(this) + kHeaderBytes;
    }
    [[nodiscard]] const std::byte* end() const noexcept {
        return reinterpret_cast<const std::byte*>(this) + kSlabBytes;
    }

    // Every chunk is free again: the slab is filled from its start, as if new. The freed chunks
    // stay out of the program's reach, links and all, until they are allocated again.
    void startOver() noexcept {
        checkers::noAccess(firstChunk(), static_cast<std::size_t>(fresh - firstChunk()));
        freeList = nullptr;
        fresh = firstChunk();
        freshIndex = number << kPlaceBits;
    }

    [[nodiscard]] bool full() const noexcept {
        return freeList == nullptr && static_cast<std::size_t>(end() - fresh) < chunkBytes;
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
        checkers::noAccess(slab->firstChunk(), kSlabBytes - kHeaderBytes);  // none allocated yet
        if constexpr (kIndexedBySlab) {
            try {
                slab->number = addSlab(static_cast<std::byte*>(memory), chunk);
            } catch (...) {
                std::destroy_at(slab);
                os::releaseAligned(memory, kSlabBytes, kSlabBytes);
                throw;
            }
            slab->freshIndex = slab->number << kPlaceBits;
        }
        return slab;
    }

    [[nodiscard]] ChunkIndex indexOf(std::byte* chunk) noexcept {
        if constexpr (kIndexedBySlab) {
            // Only a reused chunk comes here: a division is rare enough.
            const auto place = static_cast<std::size_t>(chunk - firstChunk()) / chunkBytes;
            return ChunkIndex::from(
                static_cast<std::uint32_t>((std::size_t{number} << kPlaceBits) + place));
        } else {
            std::uint32_t address = 0;
            std::memcpy(&address, &chunk, sizeof address);
            return ChunkIndex::from(address);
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
        if constexpr (kIndexedBySlab) {
            removeSlab(slab->number);
        }
        std::destroy_at(slab);
        checkers::returnedToSystem(slab, kSlabBytes);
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

NodePool::Allocation NodePool::allocateWithIndex() {
    if (filling_ == nullptr || filling_->full()) {
        Slab* created = Slab::create(chunkBytes_);
        if (filling_ != nullptr) {
            Slab::retire(filling_, retired_);
        }
        filling_ = created;
    }
    Slab& slab = *filling_;
    std::byte* chunk = nullptr;
    ChunkIndex index;
    if (slab.freeList != nullptr) {
        chunk = slab.freeList;
        checkers::defined(chunk, sizeof slab.freeList);
        slab.freeList = Slab::nextFree(chunk);
        index = slab.indexOf(chunk);
    } else {
        chunk = slab.fresh;
        slab.fresh += chunkBytes_;
        if constexpr (kIndexedBySlab) {
            index = ChunkIndex::from(slab.freshIndex++);
        } else {
            index = slab.indexOf(chunk);
        }
    }
    ++slab.live;
    checkers::allocated(chunk, chunkBytes_);
    return {chunk, index};
}

void NodePool::deallocate(void* chunk) noexcept {
    Slab* slab = Slab::of(chunk);
    checkers::freed(chunk, slab->chunkBytes);
    assert(slab->live > 0);
    --slab->live;
    if (slab->filling) {
        if (slab->live == 0) {
            slab->startOver();
            return;
        }
        // The pool's link is written, and stays out of the program's reach with the rest.
        checkers::defined(chunk, sizeof slab->freeList);
        std::memcpy(chunk, &slab->freeList, sizeof slab->freeList);
        checkers::noAccess(chunk, sizeof slab->freeList);
        slab->freeList = static_cast<std::byte*>(chunk);
    } else if (slab->live == 0) {
        Slab::destroy(slab);
    }
}

void NodePool::SlabwiseDeallocator::checkFreed(void* chunk) noexcept {
    checkers::freed(chunk, Slab::of(chunk)->chunkBytes);
}

void NodePool::SlabwiseDeallocator::flush(void* slab) noexcept {
    if (slab_ != nullptr) {
        Slab* done = static_cast<Slab*>(slab_);
        assert(done->live >= count_ && "chunks allocated");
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

NodePool::FreshChunks NodePool::beginFreshChunks() noexcept {
    if (filling_ == nullptr) {
        return {};
    }
    Slab& slab = *filling_;
    checkers::undefined(slab.fresh, static_cast<std::size_t>(slab.end() - slab.fresh));
    if constexpr (kIndexedBySlab) {
        return {slab.fresh, slab.end(), slab.freshIndex};
    } else {
        return {slab.fresh, slab.end(), slab.indexOf(slab.fresh).number()};
    }
}

void NodePool::endFreshChunks(const FreshChunks& taken) noexcept {
    if (filling_ == nullptr) {
        assert(taken.next == nullptr && "fresh chunks of this pool");
        return;
    }
    Slab& slab = *filling_;
    assert(taken.next >= slab.fresh && taken.next <= slab.end() && "fresh chunks of this pool");
    slab.live += static_cast<std::size_t>(taken.next - slab.fresh) / chunkBytes_;
    if (checkers::kMemcheck && checkers::underValgrind()) {
        // Each chunk taken is a heap block of its own, as if allocate() had made it; outside
        // valgrind the loop is not entered, so taking fresh chunks costs nothing per chunk here.
        for (std::byte* chunk = slab.fresh; chunk != taken.next; chunk += chunkBytes_) {
            checkers::allocatedAsWritten(chunk, chunkBytes_);
        }
    }
    slab.fresh = taken.next;
    if constexpr (kIndexedBySlab) {
        slab.freshIndex = taken.index;
    }
    checkers::noAccess(slab.fresh, static_cast<std::size_t>(slab.end() - slab.fresh));
}

std::size_t NodePool::liveChunks() const noexcept {
    std::size_t live = filling_ != nullptr ? filling_->live : 0;
    for (Link* linked = retired_.next; linked != &retired_; linked = linked->next) {
        live += Slab::fromLink(linked)->live;
    }
    return live;
}

}  // namespace p2p
