// A pool of equal-sized chunks carved from aligned slabs, for the millions of tree nodes that a
// large expression makes.
//
// What this library owns: the memory of tree nodes, and the process-wide table through which a
// node's four-byte index leads to it. The words it uses:
// - a slab is one aligned region of memory from the system; a chunk is one node's share of it;
// - a chunk's index (ChunkIndex) is four bytes that lead back to the chunk: its address on 32-bit
//   systems, its slab's number and its place in the slab on 64-bit ones;
// - the fresh chunks are the chunks of the slab being filled never yet allocated, exposed to a
//   loop that takes them with no call per chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace p2p {

class NodePool;

// What NodePool throws when every slab number is in use, though the system may have memory left:
// the expression has more nodes than the pool can index. A std::bad_alloc, so that what handles
// running out of memory handles this too; what() says it in words a user reads.
class TooManyNodes : public std::bad_alloc {
public:
    // `most` is how many chunks of the pool that throws can be allocated at once.
    explicit TooManyNodes(std::size_t most) noexcept;
    [[nodiscard]] const char* what() const noexcept override { return message_.data(); }

private:
    std::array<char, 80> message_{};
};

// The four bytes that index one chunk of a NodePool, or none, with no alignment of their own, so
// that a structure that holds them packs unpadded. Where an address takes four bytes they are
// the chunk's address. Where it takes eight they are the number of the chunk's slab and the
// chunk's place in it, read back through a table of slabs that the whole process shares: a tree
// node then holds two indexes in 8 bytes instead of two addresses in 16.
class ChunkIndex {
public:
    ChunkIndex() noexcept = default;

    // The chunk indexed. `ChunkBytes` is the chunk size of the pool that gave the index, and at
    // least kMinChunkBytes. Precondition: the index is a chunk's; where indexes are slab numbers
    // and places, the empty index is never read, so a thread that holds no chunk reads nothing
    // shared.
    template <std::size_t ChunkBytes>
    [[nodiscard]] void* chunk() const noexcept;

    explicit operator bool() const noexcept { return bits() != 0; }
    friend bool operator==(const ChunkIndex& a, const ChunkIndex& b) noexcept {
        return a.bits() == b.bits();
    }

    // Chunks indexed by slab number and place must be this large, so that a place takes
    // kPlaceBits bits.
    static constexpr std::size_t kMinChunkBytes = 16;

    // An index's four bytes read as one number, and back, for holders that keep other small values
    // in the same four bytes: no chunk's index is a number below kFirstNumber (slab number 0 is
    // never given out, and no chunk lies in the first page of memory).
    static constexpr std::uint32_t kFirstNumber = 256;
    [[nodiscard]] std::uint32_t number() const noexcept { return bits(); }
    static ChunkIndex ofNumber(std::uint32_t number) noexcept { return from(number); }

private:
    friend class NodePool;
    using Bits = std::uint32_t;

    [[nodiscard]] Bits bits() const noexcept {
        Bits bits = 0;
        std::memcpy(&bits, bytes_.data(), bytes_.size());
        return bits;
    }
    static ChunkIndex from(Bits bits) noexcept {
        ChunkIndex index;
        std::memcpy(index.bytes_.data(), &bits, index.bytes_.size());
        return index;
    }

    std::array<unsigned char, sizeof(Bits)> bytes_{};
};

static_assert(sizeof(ChunkIndex) == 4 && alignof(ChunkIndex) == 1);

// Hands out chunks of one size, fixed when the pool is made, carved from slabs that are aligned
// to their own size: 2 MiB on Linux (one huge page where the system offers them, so building a
// large tree costs few page faults) and 64 KiB on Windows (the system's allocation granularity,
// so no address space is reserved beyond what is used); sanitized builds use 64 KiB everywhere.
// A chunk finds its slab by masking its own address, so freeing needs no pool. Chunks freed
// while their slab is still being filled are reused, and once all of them are freed the slab is
// filled again from its start. A slab is returned to the system once its last chunk is freed and
// the pool has moved on from it, so chunks may outlive the pool that allocated them. The pool
// tells memory checkers about every chunk (checkers.h): under AddressSanitizer, chunks not
// allocated are poisoned, every byte of them; under valgrind each chunk allocated is a heap block
// of its own, so a chunk never freed is a leak, one freed twice an invalid free, and a byte read
// before it is written an uninitialised read.
//
// Threads: a pool, and every chunk it allocated, are used by one thread at a time; moving them
// to another thread takes the synchronisation that moving any object does (a mutex, a join).
// Other pools may be used on other threads meanwhile: what all pools share, the table of slabs
// below, is safe when pools on different threads add and remove slabs at once. A chunk may not
// be freed on one thread while its pool allocates on another: its slab's counts are the pool's,
// unguarded.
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
    // that a freed chunk holds, rounded up to the alignment, and under AddressSanitizer to whole
    // granules of its shadow memory, so that every byte of a freed chunk can be poisoned.
    static constexpr std::size_t chunkBytesFor(std::size_t bytes, std::size_t alignment) noexcept {
        const std::size_t size = bytes > sizeof(void*) ? bytes : sizeof(void*);
        const std::size_t unit = alignment > kPoisonGranule ? alignment : kPoisonGranule;
        return (size + unit - 1) / unit * unit;
    }

    // The bytes that AddressSanitizer poisons as one: 8. The build says when (P2P_POISON_GRANULE,
    // public to every user of this header), as it does for small slabs below. Elsewhere 1.
#if defined(P2P_POISON_GRANULE)
    static constexpr std::size_t kPoisonGranule = P2P_POISON_GRANULE;
#else
    static constexpr std::size_t kPoisonGranule = 1;
#endif

    // Uninitialised memory for one chunk, and its index, which leads back to it only if the chunk
    // size is at least ChunkIndex::kMinChunkBytes. Throws std::bad_alloc when the system has no
    // slab, and TooManyNodes, on a 64-bit system, when every slab number is in use (64 GiB of slabs
    // at once: the table of slabs is full, and the process holds as many chunks as it can index).
    struct Allocation {
        void* memory = nullptr;
        ChunkIndex index;
    };
    Allocation allocateWithIndex();
    void* allocate() {
        return allocateWithIndex().memory;
    }
    // Precondition: `chunk` came from allocate() of some pool and is not yet freed.
    static void deallocate(void* chunk) noexcept;

    // Frees many chunks in a row, as a walk that frees a whole tree does, counting them per
    // slab: a slab's count is brought down once for each row of chunks of that slab freed one
    // after another, not once per chunk, and no chunk is linked into a free list. So a chunk
    // freed here while its slab is being filled is not allocated again until every chunk of that
    // slab is free and the slab starts over: at most one slab of chunks a pool is filling waits
    // so. A slab whose last chunk is freed here is returned to the system, or starts over, when
    // the next chunk freed lies in another slab, or when this goes. Chunks of any pools may be
    // freed here, alongside NodePool::deallocate.
    class SlabwiseDeallocator {
    public:
        SlabwiseDeallocator() = default;
        ~SlabwiseDeallocator() { flush(nullptr); }
        SlabwiseDeallocator(const SlabwiseDeallocator&) = delete;
        SlabwiseDeallocator& operator=(const SlabwiseDeallocator&) = delete;
        SlabwiseDeallocator(SlabwiseDeallocator&&) = delete;
        SlabwiseDeallocator& operator=(SlabwiseDeallocator&&) = delete;

        // Precondition: as for NodePool::deallocate.
        void deallocate(void* chunk) noexcept {
            if constexpr (kChecksEachChunk) {
                checkFreed(chunk);
            }
            void* slab = static_cast<std::byte*>(chunk) -
                         (reinterpret_cast<std::uintptr_t>(chunk) & (kSlabBytes - 1));
            if (slab != slab_) {
                flush(slab);
            }
            ++count_;
        }

    private:
        // Where the pool tells memory checkers about its chunks, or checks its preconditions,
        // each chunk is told of and checked as NodePool::deallocate does it.
#if defined(P2P_VALGRIND) || defined(P2P_POISON_GRANULE) || !defined(NDEBUG)
        static constexpr bool kChecksEachChunk = true;
#else
        static constexpr bool kChecksEachChunk = false;
#endif
        static void checkFreed(void* chunk) noexcept;
        // Brings the count of the slab counted so far down by the chunks freed from it, and
        // counts for `slab` from now on.
        void flush(void* slab) noexcept;

        void* slab_ = nullptr;  // the slab of the chunks being counted
        std::size_t count_ = 0;
    };

    // The fresh chunks: those of the slab being filled that were never allocated, for loops that
    // take many chunks with no call per chunk. They lie chunkBytes() apart from `next` on, as long
    // as a whole one fits before `end`; `index` is the index of the chunk at `next`, and each
    // later chunk's index is indexStride(chunkBytes()) more. A loop takes the chunk at `next` by
    // moving `next` and `index` on by one chunk, and endFreshChunks then counts every chunk taken
    // as allocated. Nothing else may allocate from the pool, or free a chunk of it, between the
    // two. There are none when no slab is being filled: allocate() makes one. To valgrind, fresh
    // chunks are undefined until the loop writes them, and endFreshChunks makes each chunk taken a
    // heap block whose bytes stay as the loop left them: a byte the loop did not write is still
    // undefined.
    struct FreshChunks {
        std::byte* next = nullptr;
        const std::byte* end = nullptr;
        std::uint32_t index = 0;
    };
    // The stride between the indexes of neighbouring chunks of `chunkBytes`.
    static constexpr std::uint32_t indexStride(std::size_t chunkBytes) noexcept {
        return kIndexedBySlab ? 1 : static_cast<std::uint32_t>(chunkBytes);
    }
    [[nodiscard]] FreshChunks beginFreshChunks() noexcept;
    // Precondition: `taken` came from beginFreshChunks() of this pool, with nothing allocated
    // since.
    void endFreshChunks(const FreshChunks& taken) noexcept;

    // Chunks of this pool not yet freed. Walks the pool's slabs, one slab at a time.
    [[nodiscard]] std::size_t liveChunks() const noexcept;

    // For tests: while one lives, at most `more` slabs beyond those numbered now get numbers,
    // so that running out of slab numbers takes a few slabs rather than 64 GiB of them. One at a
    // time. Where chunks are indexed by address, it changes nothing.
    class SlabNumberLimitForTest {
    public:
        explicit SlabNumberLimitForTest(std::size_t more) noexcept;
        ~SlabNumberLimitForTest();
        SlabNumberLimitForTest(const SlabNumberLimitForTest&) = delete;
        SlabNumberLimitForTest& operator=(const SlabNumberLimitForTest&) = delete;
        SlabNumberLimitForTest(SlabNumberLimitForTest&&) = delete;
        SlabNumberLimitForTest& operator=(SlabNumberLimitForTest&&) = delete;

    private:
        std::size_t before_;
    };

    // The size and alignment of every slab on this platform.
    static std::size_t slabBytes() noexcept {
        return kSlabBytes;
    }

    // Slabs are aligned to their size so that a chunk finds its slab by masking its address. On
    // Linux a slab is one huge page. On Windows it is the allocation granularity: VirtualAlloc
    // aligns to no more. Sanitized builds use small slabs too: the sanitizer marks memory on every
    // allocation and release, and small slabs make the pool cross slab boundaries often under
    // test. The build says which (P2P_SMALL_SLABS, public to every user of this header), so that
    // every file that decodes a chunk's index agrees on the layout.
#ifdef P2P_SMALL_SLABS
    static constexpr std::size_t kSlabBytes = std::size_t{1} << 16;
#else
    static constexpr std::size_t kSlabBytes = std::size_t{1} << 21;
#endif

    // Whether chunks are indexed by slab number and place, rather than by address.
    static constexpr bool kIndexedBySlab = sizeof(void*) > sizeof(ChunkIndex::Bits);
    // An index's low bits are the chunk's place in its slab, the high bits the slab's number.
    static constexpr unsigned kPlaceBits = [] {
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < kSlabBytes / ChunkIndex::kMinChunkBytes) {
            ++bits;
        }
        return bits;
    }();
    // Slab numbers, 0 (the number in the index of no chunk) included.
    static constexpr std::size_t kSlabNumbers =
        kIndexedBySlab ? std::size_t{1} << (32 - kPlaceBits) : 1;

private:
    friend class ChunkIndex;

    // Room for the slab header at the start of each slab; a multiple of any chunk alignment.
    static constexpr std::size_t kHeaderBytes = 64;

    // The table of slabs, shared by every pool in the process, so that an index is read without
    // its pool: for each slab number in use, the slab's address. It holds slabs' addresses, not
    // their first chunks', so that to a leak checker no chunk is reachable through it.
    //
    // It costs memory in proportion to the slabs in use. Where slabs are 2 MiB (Linux) it is
    // static data, 256 KiB initialised to zero, whose pages the system backs with memory only once
    // written, one per 512 slabs; at a fixed place, it is also read with one load fewer. Where
    // slabs are 64 KiB (Windows, sanitized builds) it would take 8 MiB, which Windows charges to
    // every process that could use it: there the first slab reserves address space for it, and
    // memory is committed to it a page at a time as numbers come into use. The entry of a number
    // no longer in use holds the place of the entry of the number freed before it.
    //
    // Threads: the table is the one mutable state that pools share. Numbers are assigned and
    // freed, and the table reserved and committed, under one mutex, by the few calls that add or
    // remove a slab; so pools on different threads may add and remove slabs at once. Each entry
    // is written while its slab is mapped and no chunk of it is indexed yet, and read, without the
    // mutex, only through the indexes of its chunks: on the thread of their pool, or on one that
    // took its chunks over with synchronisation, which sees the entry and the table as the pool's
    // thread wrote them. A single-threaded program takes the mutex twice per slab.
    static constexpr bool kStaticTable = kSlabBytes >= (std::size_t{1} << 21);
    // NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared by design
    static std::array<std::byte*, kStaticTable ? kSlabNumbers : 1> staticSlabs_;
    static std::byte* const* slabs_;  // the table, static or reserved, once the first slab is made
    // NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
    // The number of `slab`, now in the table. Throws TooManyNodes, saying how many chunks of
    // `chunkBytes` fit in the slabs numbered, when no number is free.
    static std::uint32_t addSlab(std::byte* slab, std::size_t chunkBytes);
    static void removeSlab(std::uint32_t number) noexcept;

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

static_assert(!NodePool::kIndexedBySlab ||
              (std::size_t{1} << NodePool::kPlaceBits) >= ChunkIndex::kFirstNumber);

template <std::size_t ChunkBytes>
void* ChunkIndex::chunk() const noexcept {
    static_assert(ChunkBytes >= kMinChunkBytes || !NodePool::kIndexedBySlab);
    if constexpr (NodePool::kIndexedBySlab) {
        const Bits index = bits();
        std::byte* slab = nullptr;
        if constexpr (NodePool::kStaticTable) {
            slab = NodePool::staticSlabs_[index >> NodePool::kPlaceBits];
        } else {
            slab = NodePool::slabs_[index >> NodePool::kPlaceBits];
        }
        return slab + NodePool::kHeaderBytes +
               std::size_t{index & ((Bits{1} << NodePool::kPlaceBits) - 1)} * ChunkBytes;
    } else {
        void* address = nullptr;
        std::memcpy(&address, bytes_.data(), sizeof address);
        return address;
    }
}

}  // namespace p2p
