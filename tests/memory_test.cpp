// Tests of the memory machinery: the slab pool and its slabwise deallocator, bulk blocks and the
// block stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block_stack.h"
#include "bulk.h"
#include "mapped.h"
#include "node_pool.h"
#include "sanitizer.h"

// Builds with tests carry valgrind's requests (P2P_VALGRIND), where its headers are installed.
#if defined(P2P_VALGRIND) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define P2P_TEST_MEMCHECK 1
#endif
#endif

namespace p2p {
namespace {

std::uintptr_t address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

struct ChunkCase {
    std::size_t bytes;
    std::size_t alignment;
    std::size_t chunk;
};

class ChunkSize : public testing::TestWithParam<ChunkCase> {};

// A chunk is the request rounded up to its alignment, with room for the free list's link.
TEST_P(ChunkSize, IsTheRequestRoundedUpToItsAlignment) {
    const ChunkCase& c = GetParam();
    // Under AddressSanitizer, rounded up further to whole granules of its shadow memory.
    const std::size_t granule = NodePool::kPoisonGranule;
    const std::size_t chunk = (c.chunk + granule - 1) / granule * granule;
    EXPECT_EQ(NodePool::chunkBytesFor(c.bytes, c.alignment), chunk);
    NodePool pool(c.bytes, c.alignment);
    EXPECT_EQ(pool.chunkBytes(), chunk);
    void* first = pool.allocate();
    void* second = pool.allocate();
    EXPECT_EQ(address(first) % c.alignment, 0U);
    EXPECT_EQ(address(second) - address(first), chunk);
    NodePool::deallocate(first);
    NodePool::deallocate(second);
}

INSTANTIATE_TEST_SUITE_P(Requests, ChunkSize,
                         testing::Values(ChunkCase{28, 4, 28}, ChunkCase{20, 4, 20},
                                         ChunkCase{25, 1, 25}, ChunkCase{29, 4, 32},
                                         ChunkCase{40, 8, 40}, ChunkCase{1, 1, sizeof(void*)},
                                         ChunkCase{48, 16, 48}));

TEST(NodePoolTest, ReusesAFreedChunkOfTheSlabBeingFilled) {
    NodePool pool(28, 4);
    void* first = pool.allocate();
    void* second = pool.allocate();
    NodePool::deallocate(first);
    EXPECT_EQ(pool.liveChunks(), 1U);
    EXPECT_EQ(pool.allocate(), first);
    void* third = pool.allocate();
    EXPECT_EQ(address(third) - address(second), pool.chunkBytes());  // the free list is empty again
    for (void* chunk : {first, second, third}) {
        NodePool::deallocate(chunk);
    }
    EXPECT_EQ(pool.liveChunks(), 0U);
}

// Chunks the size of a tree node: not a power of two, so a place is found by a true division.
constexpr std::size_t kIndexedBytes = 17;
// How far apart such chunks lie: their size, and more in sanitized builds (the pool says why).
constexpr std::size_t kIndexedChunk = NodePool::chunkBytesFor(kIndexedBytes, 1);

// Once every chunk of the slab being filled is free again, the slab is filled from its start,
// as new: its freed chunks are not left on a list while fresh ones are handed out after them.
TEST(NodePoolTest, ASlabBeingFilledStartsOverOnceAllItsChunksAreFree) {
    NodePool pool(28, 4);
    void* first = pool.allocate();
    void* second = pool.allocate();
    void* third = pool.allocate();
    for (void* chunk : {second, third, first}) {
        NodePool::deallocate(chunk);
    }
    EXPECT_EQ(pool.allocate(), first);
    EXPECT_EQ(pool.allocate(), second);
    EXPECT_EQ(pool.beginFreshChunks().next, third);
    EXPECT_EQ(pool.liveChunks(), 2U);
    NodePool::deallocate(first);
    NodePool::deallocate(second);
}

// Under AddressSanitizer, a chunk is poisoned, every byte, from when it is freed until it is
// handed out again, also once its slab starts over, and the fresh chunks only while a loop
// takes them. Chunks of 17 bytes, which the sanitizer's 8-byte granules do not divide.
TEST(NodePoolTest, ChunksNotHandedOutArePoisoned) {
#if P2P_TEST_ASAN
    NodePool pool(kIndexedBytes, 1);
    auto* first = static_cast<std::byte*>(pool.allocate());
    auto* second = static_cast<std::byte*>(pool.allocate());
    auto* third = static_cast<std::byte*>(pool.allocate());
    EXPECT_EQ(__asan_region_is_poisoned(first, kIndexedBytes), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(third + pool.chunkBytes()));  // never used
    NodePool::deallocate(second);
    for (std::size_t i = 0; i < kIndexedBytes; ++i) {
        EXPECT_TRUE(__asan_address_is_poisoned(second + i)) << "byte " << i;
    }
    EXPECT_EQ(__asan_region_is_poisoned(first, kIndexedBytes), nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(third, kIndexedBytes), nullptr);
    NodePool::deallocate(first);
    NodePool::deallocate(third);  // the slab starts over
    EXPECT_EQ(__asan_region_is_poisoned(first, 3 * pool.chunkBytes()), first);
    NodePool::FreshChunks fresh = pool.beginFreshChunks();
    EXPECT_EQ(fresh.next, first);
    EXPECT_FALSE(__asan_address_is_poisoned(fresh.next));
    fresh.next += pool.chunkBytes();
    fresh.index += NodePool::indexStride(pool.chunkBytes());
    pool.endFreshChunks(fresh);
    EXPECT_EQ(__asan_region_is_poisoned(first, kIndexedBytes), nullptr);  // taken
    EXPECT_TRUE(__asan_address_is_poisoned(second));                      // no longer fresh
    EXPECT_EQ(pool.allocate(), second);
    EXPECT_EQ(__asan_region_is_poisoned(second, kIndexedBytes), nullptr);
    NodePool::deallocate(first);
    NodePool::deallocate(second);
#else
    GTEST_SKIP() << "only AddressSanitizer marks memory poisoned";
#endif
}

// The fresh chunks are those never handed out, in order and each with its index, up to the end of
// the slab; the chunks a loop takes are handed out by endFreshChunks, counted and freed like any
// other, and the next chunk comes after them.
TEST(NodePoolTest, FreshChunksTakenAreHandedOut) {
    NodePool pool(kIndexedBytes, 1);
    EXPECT_EQ(pool.beginFreshChunks().next, nullptr);  // no slab yet: allocate makes one
    const NodePool::Allocation before = pool.allocateWithIndex();
    NodePool::FreshChunks fresh = pool.beginFreshChunks();
    ASSERT_EQ(address(fresh.next), address(before.memory) + kIndexedChunk);
    EXPECT_EQ(address(before.memory) & ~(NodePool::slabBytes() - 1),
              (address(fresh.end) - 1) & ~(NodePool::slabBytes() - 1));  // the same slab
    std::vector<NodePool::Allocation> taken;
    constexpr std::size_t kTaken = 5;
    for (std::size_t i = 0; i < kTaken; ++i) {
        const ChunkIndex index = ChunkIndex::ofNumber(fresh.index);
        taken.push_back({fresh.next, index});
        ASSERT_EQ(index.chunk<kIndexedChunk>(), fresh.next) << "chunk " << i;
        fresh.next += kIndexedChunk;
        fresh.index += NodePool::indexStride(kIndexedChunk);
    }
    pool.endFreshChunks(fresh);
    EXPECT_EQ(pool.liveChunks(), 1 + kTaken);
    const NodePool::Allocation after = pool.allocateWithIndex();
    EXPECT_EQ(after.memory, fresh.next);
    EXPECT_EQ(after.index.number(), fresh.index);
    NodePool::deallocate(before.memory);
    NodePool::deallocate(after.memory);
    for (const NodePool::Allocation& chunk : taken) {
        NodePool::deallocate(chunk.memory);
    }
    EXPECT_EQ(pool.liveChunks(), 0U);
}

// Under valgrind, fresh chunks are undefined until the loop writes them, and stay so, byte by
// byte, once endFreshChunks counts them as allocated: reading a byte of a node never written is an
// error. Run under valgrind by the test memory_test_valgrind.
TEST(NodePoolTest, FreshChunksAreUndefinedUntilWritten) {
#if P2P_TEST_MEMCHECK
    if (RUNNING_ON_VALGRIND == 0) {
        GTEST_SKIP() << "only valgrind tells defined bytes from undefined ones";
    }
    NodePool pool(kIndexedBytes, 1);
    void* before = pool.allocate();
    NodePool::FreshChunks fresh = pool.beginFreshChunks();
    std::array<unsigned char, kIndexedBytes> marks{};
    constexpr std::size_t kWritten = 5;
    for (std::size_t chunk = 0; chunk < 2; ++chunk) {
        ASSERT_EQ(
            VALGRIND_GET_VBITS(fresh.next + chunk * kIndexedChunk, marks.data(), kIndexedBytes), 1);
        EXPECT_EQ(std::count(marks.begin(), marks.end(), 0xFF), kIndexedBytes) << "chunk " << chunk;
    }
    std::byte* const taken = fresh.next;
    std::memset(taken, 0x5A, kWritten);
    fresh.next += kIndexedChunk;
    fresh.index += NodePool::indexStride(kIndexedChunk);
    pool.endFreshChunks(fresh);
    ASSERT_EQ(VALGRIND_GET_VBITS(taken, marks.data(), kIndexedBytes), 1);
    for (std::size_t i = 0; i < kIndexedBytes; ++i) {
        EXPECT_EQ(marks[i], i < kWritten ? 0x00 : 0xFF) << "byte " << i;
    }
    NodePool::deallocate(taken);
    NodePool::deallocate(before);
#else
    GTEST_SKIP() << "valgrind's requests are not compiled in";
#endif
}

// Running out of slab numbers says so, in words for the user, as a std::bad_alloc of its own
// type; the slab that found no number is returned to the system, and once numbers are free the
// pool allocates again. A test limit stands for the 32767 numbers (64 GiB of slabs) there are.
TEST(NodePoolTest, RunningOutOfSlabNumbersThrowsTooManyNodes) {
    if (!NodePool::kIndexedBySlab) {
        GTEST_SKIP() << "chunks are indexed by their addresses here";
    }
    NodePool pool(kIndexedBytes, 1);
    std::vector<void*> chunks;
    std::string message;
    {
        const NodePool::SlabNumberLimitForTest limit(2);
        const std::size_t most = 3 * NodePool::slabBytes() / kIndexedChunk;
        try {
            while (chunks.size() < most) {
                chunks.push_back(pool.allocate());
            }
        } catch (const std::bad_alloc& error) {
            EXPECT_NE(dynamic_cast<const TooManyNodes*>(&error), nullptr);
            message = error.what();
        }
        std::vector<std::uintptr_t> slabs;
        for (void* chunk : chunks) {
            slabs.push_back(address(chunk) & ~(NodePool::slabBytes() - 1));
        }
        slabs.erase(std::unique(slabs.begin(), slabs.end()), slabs.end());
        EXPECT_EQ(slabs.size(), 2U);
        EXPECT_EQ(pool.liveChunks(), chunks.size());
        EXPECT_EQ(message.rfind("too many nodes: the pool holds at most ", 0), 0U) << message;
        for (void* chunk : chunks) {
            NodePool::deallocate(chunk);
        }
        chunks.clear();
        void* again = pool.allocate();  // the pool's own slab keeps its number
        NodePool::deallocate(again);
    }
    EXPECT_EQ(pool.liveChunks(), 0U);
}

// The message counts in full, from none to the most a size can hold.
TEST(TooManyNodesTest, SaysHowManyNodesThePoolHolds) {
    for (const std::size_t most :
         {std::size_t{0}, std::size_t{4'294'705'156}, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(most);
        EXPECT_EQ(std::string(TooManyNodes(most).what()),
                  "too many nodes: the pool holds at most " + std::to_string(most) + " at once");
    }
}

TEST(NodePoolTest, ChunksFillSlabsAlignedToTheirSizeAndAreAllCounted) {
    NodePool pool(28, 4);
    const std::size_t slab = NodePool::slabBytes();
    const std::size_t count = 3 * slab / 28;  // more than three slabs' worth
    std::vector<void*> chunks;
    std::vector<std::uintptr_t> slabs;
    for (std::size_t i = 0; i < count; ++i) {
        chunks.push_back(pool.allocate());
        std::memset(chunks.back(), 0xAB, 28);  // every byte of a chunk is the caller's
        const std::uintptr_t base = address(chunks.back()) & ~(slab - 1);
        if (slabs.empty() || slabs.back() != base) {
            slabs.push_back(base);
        }
    }
    EXPECT_GE(slabs.size(), 4U);
    EXPECT_EQ(pool.liveChunks(), count);
    // Free every other chunk, then the rest: retired slabs go back as they empty.
    for (std::size_t i = 0; i < count; i += 2) {
        NodePool::deallocate(chunks[i]);
    }
    EXPECT_EQ(pool.liveChunks(), count / 2);
    for (std::size_t i = 1; i < count; i += 2) {
        NodePool::deallocate(chunks[i]);
    }
    EXPECT_EQ(pool.liveChunks(), 0U);
}

TEST(NodePoolTest, ChunksMayOutliveThePool) {
    const std::size_t slab = NodePool::slabBytes();
    const std::size_t count = slab / 28 + 10;  // two slabs
    std::vector<void*> kept;
    {
        NodePool pool(28, 4);
        for (std::size_t i = 0; i < count; ++i) {
            kept.push_back(pool.allocate());
            std::memset(kept.back(), 0x5A, 28);
        }
    }
    // The slabs of the chunks still held stay theirs: a new pool takes other memory. The slabs,
    // a few, are looked up sorted, once per fresh chunk.
    std::vector<std::uintptr_t> keptSlabs;
    for (void* chunk : kept) {
        keptSlabs.push_back(address(chunk) & ~(slab - 1));
    }
    std::sort(keptSlabs.begin(), keptSlabs.end());
    keptSlabs.erase(std::unique(keptSlabs.begin(), keptSlabs.end()), keptSlabs.end());
    EXPECT_EQ(keptSlabs.size(), 2U);
    NodePool other(28, 4);
    std::vector<void*> fresh;
    for (std::size_t i = 0; i < count; ++i) {
        fresh.push_back(other.allocate());
        std::memset(fresh.back(), 0x33, 28);
        const std::uintptr_t base = address(fresh.back()) & ~(slab - 1);
        ASSERT_FALSE(std::binary_search(keptSlabs.begin(), keptSlabs.end(), base)) << "chunk " << i;
    }
    for (void* chunk : kept) {
        const auto* bytes = static_cast<const unsigned char*>(chunk);
        EXPECT_EQ(std::count(bytes, bytes + 28, 0x5A), 28);
        NodePool::deallocate(chunk);  // the last chunk of each slab frees it
    }
    if (test::kCanSeeMappings) {
        for (const std::uintptr_t base : keptSlabs) {
            EXPECT_FALSE(test::isMapped(base)) << "a slab was never given back";
        }
    }
    for (void* chunk : fresh) {
        NodePool::deallocate(chunk);
    }
    EXPECT_EQ(other.liveChunks(), 0U);
}

// Every index leads back to its chunk: chunks handed out fresh across slabs, and chunks reused
// from the free list, whose indexes are worked out from their addresses.
TEST(ChunkIndexTest, LeadsBackToItsChunkFreshOrReused) {
    NodePool pool(kIndexedBytes, 1);
    std::vector<NodePool::Allocation> chunks;
    const std::size_t count = 3 * NodePool::slabBytes() / kIndexedBytes;  // into a fourth slab
    for (std::size_t i = 0; i < count; ++i) {
        chunks.push_back(pool.allocateWithIndex());
    }
    // Some chunks of the slab being filled go back, and come out again, newest first.
    constexpr std::size_t kReused = 5;
    for (std::size_t i = 1; i <= kReused; ++i) {
        NodePool::deallocate(chunks[count - 2 * i].memory);
    }
    for (std::size_t i = kReused; i >= 1; --i) {
        chunks[count - 2 * i] = pool.allocateWithIndex();
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(chunks[i].index) << "chunk " << i;
        ASSERT_EQ(chunks[i].index.chunk<kIndexedChunk>(), chunks[i].memory) << "chunk " << i;
    }
    for (const NodePool::Allocation& chunk : chunks) {
        NodePool::deallocate(chunk.memory);
    }
}

// A slab gives its number back when it goes, so a process that runs pool after pool never runs
// out of numbers: the next slab takes the number again, and its first chunk the same index.
TEST(ChunkIndexTest, ASlabGivenBackGivesBackItsNumber) {
    if (!NodePool::kIndexedBySlab) {
        GTEST_SKIP() << "chunks are indexed by their addresses here";
    }
    ChunkIndex first;
    {
        NodePool pool(kIndexedBytes, 1);
        const NodePool::Allocation chunk = pool.allocateWithIndex();
        first = chunk.index;
        NodePool::deallocate(chunk.memory);
    }
    NodePool pool(kIndexedBytes, 1);
    const NodePool::Allocation chunk = pool.allocateWithIndex();
    EXPECT_EQ(chunk.index, first);
    EXPECT_EQ(chunk.index.chunk<kIndexedChunk>(), chunk.memory);
    NodePool::deallocate(chunk.memory);
}

// Allocates chunks of `pool` up to the last one that its current slab holds, the first of them
// being `first`; returns every chunk allocated, `first` included.
std::vector<void*> fillSlab(NodePool& pool, void* first) {
    const std::size_t slab = NodePool::slabBytes();
    std::vector<void*> chunks{first};
    while ((address(chunks.back()) & (slab - 1)) + 2 * pool.chunkBytes() <= slab) {
        chunks.push_back(pool.allocate());
    }
    return chunks;
}

// A slabwise deallocator counts what it frees: a slab's count comes down when the deallocator
// moves on to another slab or ends. Chunks of the slab being filled freed through it wait for the
// slab to start over, while chunks freed one by one are reused; a slab the pool has moved on from
// goes back to the system once a slabwise deallocator has emptied it, whatever order its chunks
// come in, mixed with deallocate.
TEST(NodePoolTest, ASlabwiseDeallocatorGivesBackChunksASlabAtATime) {
    NodePool pool(kIndexedBytes, 1);
    const std::vector<void*> retired = fillSlab(pool, pool.allocate());
    void* first = pool.allocate();  // of a second slab: the first is retired
    void* second = pool.allocate();
    void* third = pool.allocate();
    const std::uintptr_t retiredBase = address(retired.front()) & ~(NodePool::slabBytes() - 1);
    ASSERT_NE(retiredBase, address(first) & ~(NodePool::slabBytes() - 1));
    {
        NodePool::SlabwiseDeallocator slabwise;
        slabwise.deallocate(second);
        for (std::size_t i = 0; i < retired.size(); i += 2) {
            slabwise.deallocate(retired[i]);
        }
        NodePool::deallocate(retired[1]);
        slabwise.deallocate(third);
    }
    EXPECT_EQ(pool.liveChunks(), 1 + retired.size() / 2 - 1);  // `first` and odd ones but [1]
    void* fourth = pool.allocate();
    EXPECT_EQ(address(fourth) - address(third), pool.chunkBytes())
        << "no chunk freed slabwise reused";
    NodePool::deallocate(fourth);
    EXPECT_EQ(pool.allocate(), fourth) << "a chunk freed alone is reused";
    {
        NodePool::SlabwiseDeallocator slabwise;
        for (std::size_t i = 3; i < retired.size(); i += 2) {
            slabwise.deallocate(retired[i]);
        }
        slabwise.deallocate(fourth);
        slabwise.deallocate(first);
    }
    EXPECT_EQ(pool.liveChunks(), 0U);
    EXPECT_EQ(pool.allocate(), first) << "the slab being filled started over";
    NodePool::deallocate(first);
    if (test::kCanSeeMappings) {
        EXPECT_FALSE(test::isMapped(retiredBase)) << "a retired slab emptied slabwise stayed";
    }
}

class EmptiedPool : public testing::TestWithParam<std::size_t> {};

// A program that runs one pool per session would otherwise keep a slab for every session.
TEST_P(EmptiedPool, GivesEverySlabBackWhenItGoes) {
    const std::size_t slabs = GetParam();
    std::vector<std::uintptr_t> bases;
    {
        NodePool pool(kIndexedBytes, 1);
        std::vector<void*> chunks;
        for (std::size_t i = 0; i < slabs; ++i) {
            const std::vector<void*> filled = fillSlab(pool, pool.allocate());
            chunks.insert(chunks.end(), filled.begin(), filled.end());
            bases.push_back(address(filled.front()) & ~(NodePool::slabBytes() - 1));
        }
        for (void* chunk : chunks) {
            NodePool::deallocate(chunk);
        }
        EXPECT_EQ(pool.liveChunks(), 0U);
        EXPECT_TRUE(test::isMapped(bases.back())) << "the pool still fills its last slab";
    }
    if (!test::kCanSeeMappings) {
        GTEST_SKIP() << "the system cannot be asked what is mapped here";
    }
    for (const std::uintptr_t base : bases) {
        EXPECT_FALSE(test::isMapped(base)) << "a slab outlived its emptied pool";
    }
}

INSTANTIATE_TEST_SUITE_P(SlabsFilled, EmptiedPool, testing::Values(1, 3));

// Address space that `action` took, where the system says.
template <class Action>
std::optional<std::size_t> addressSpaceTakenBy(Action action) {
    const std::optional<std::size_t> before = test::addressSpaceBytes();
    action();
    const std::optional<std::size_t> after = test::addressSpaceBytes();
    if (!before || !after) {
        return std::nullopt;
    }
    return *after - *before;
}

// Room for what the rest of the action maps, beside the memory under test.
constexpr std::size_t kOtherBytes = std::size_t{1} << 20;

// The process's first slab reserves the table of slabs (8 MiB of address space where slabs are
// small), once: done before a test measures what slabs take.
void reserveTableOfSlabs() {
    NodePool pool(32, 8);
    NodePool::deallocate(pool.allocate());
}

TEST(NodePoolTest, SlabsReserveNoMoreAddressSpaceThanTheirSize) {
    constexpr std::size_t kSlabs = 16;
    const std::size_t slab = NodePool::slabBytes();
    // A slab keeps 64 bytes for itself: two chunks' worth here.
    const std::size_t count = kSlabs * (slab / 32 - 2);
    reserveTableOfSlabs();
    NodePool pool(32, 8);
    std::vector<void*> chunks;
    chunks.reserve(count);
    const auto taken = addressSpaceTakenBy([&] {
        for (std::size_t i = 0; i < count; ++i) {
            chunks.push_back(pool.allocate());
        }
    });
    if (!taken) {
        GTEST_SKIP() << "no /proc/self/status here to read the address space from";
    }
    EXPECT_LE(*taken, kSlabs * slab + kOtherBytes) << kSlabs << " slabs of " << slab;
    for (void* chunk : chunks) {
        NodePool::deallocate(chunk);
    }
}

// Each slab is mapped larger than it and trimmed to its aligned part. A mapping of a few pages
// just before it, as the operand stack's blocks make, leaves the aligned part at the start of
// the new mapping, so that the whole trimmed part is a tail that lies after the slab.
TEST(NodePoolTest, SlabsKeepNoTailWhenOtherMappingsLieBetweenThem) {
#if P2P_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer maps memory of its own when the slab table's lock is taken: "
                    "a slab's share of the address space cannot be told to half a slab";
#endif
    constexpr std::size_t kSlabs = 8;
    const std::size_t slab = NodePool::slabBytes();
    reserveTableOfSlabs();
    NodePool pool(32, 8);
    std::vector<void*> chunks;
    std::vector<std::unique_ptr<test::PageMapping>> between;
    static_cast<void>(test::addressSpaceBytes());  // the reader's own buffers are allocated now
    for (std::size_t i = 0; i < kSlabs; ++i) {
        between.push_back(std::make_unique<test::PageMapping>(1 + i % 4));
        ASSERT_TRUE(between.back()->mapped() || !test::kCanSeeMappings);
        void* first = nullptr;
        const auto taken = addressSpaceTakenBy([&] { first = pool.allocate(); });
        if (!taken) {
            NodePool::deallocate(first);
            GTEST_SKIP() << "no /proc/self/status here to read the address space from";
        }
        // A tail is the slab less at most four pages: more than half a slab.
        EXPECT_LT(*taken, slab + slab / 2) << "slab " << i << " of " << slab << " bytes";
        const std::vector<void*> filled = fillSlab(pool, first);
        chunks.insert(chunks.end(), filled.begin(), filled.end());
    }
    for (void* chunk : chunks) {
        NodePool::deallocate(chunk);
    }
}

TEST(BulkTest, LargeBlocksReserveNoMoreAddressSpaceThanTheirWholePages) {
    constexpr std::size_t kBlocks = 8;
    constexpr std::size_t kBytes = std::size_t{3} << 20;  // whole huge pages: 4 MiB
    std::vector<BulkBlock> blocks;
    blocks.reserve(kBlocks);
    const auto taken = addressSpaceTakenBy([&] {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.emplace_back(kBytes);
        }
    });
    if (!taken) {
        GTEST_SKIP() << "no /proc/self/status here to read the address space from";
    }
    EXPECT_LE(*taken, kBlocks * (std::size_t{4} << 20) + kOtherBytes);
}

TEST(BulkTest, LargeBlocksAreWholeAndMovable) {
    for (const std::size_t bytes : {std::size_t{100}, std::size_t{3} << 20}) {
        BulkBlock block(bytes);
        ASSERT_EQ(block.size(), bytes);
        std::memset(block.data(), 0x11, bytes);
        char* data = block.data();
        BulkBlock moved(std::move(block));
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(block.data(), nullptr);  // NOLINT(bugprone-use-after-move): a move empties it
        BulkBlock other(16);
        other = std::move(moved);
        EXPECT_EQ(other.data(), data);
        EXPECT_EQ(other.data()[bytes - 1], 0x11);
    }
}

TEST(BlockStackTest, GivesEntriesBackLastInFirstOutAcrossBlocks) {
    BlockStack<std::uint32_t> stack;
    constexpr std::uint32_t kCount = 3'000'000;  // 12 MB: blocks of every size
    for (std::uint32_t i = 0; i < kCount; ++i) {
        stack.push(i);
    }
    EXPECT_EQ(stack.size(), kCount);
    for (std::uint32_t i = kCount; i-- > 0;) {
        ASSERT_EQ(stack.top(), i);
        stack.pop();
    }
    EXPECT_TRUE(stack.empty());
}

TEST(BlockStackTest, PushesAndPopsAtABlockBoundary) {
    BlockStack<std::string> stack;  // entries that own memory: each must be destroyed once
    const std::size_t firstBlock = 4096 / sizeof(std::string);
    for (std::size_t i = 0; i < firstBlock; ++i) {
        stack.push(std::to_string(i) + std::string(40, 'x'));
    }
    for (int round = 0; round < 3; ++round) {
        stack.push("over");  // opens the second block
        EXPECT_EQ(stack.top(), "over");
        stack.pop();  // back to the full first block
        EXPECT_EQ(stack.top(), std::to_string(firstBlock - 1) + std::string(40, 'x'));
    }
    stack.push("kept");
    stack.clear();
    EXPECT_TRUE(stack.empty());
    stack.push("again");
    EXPECT_EQ(stack.top(), "again");
}

TEST(BlockStackTest, PushesTwoInOrderAcrossABlockBoundary) {
    BlockStack<std::uint32_t> stack;
    const std::uint32_t firstBlock = 4096 / sizeof(std::uint32_t);
    for (std::uint32_t i = 0; i + 1 < firstBlock; ++i) {
        stack.push(i);
    }
    stack.push(firstBlock - 1, firstBlock);  // the first block's last place, then the second's
    stack.push(firstBlock + 1, firstBlock + 2);
    EXPECT_EQ(stack.size(), firstBlock + 3);
    for (std::uint32_t i = firstBlock + 3; i-- > 0;) {
        ASSERT_EQ(stack.top(), i);
        stack.pop();
    }
    EXPECT_TRUE(stack.empty());
}

// Entries pushed and popped through the top block's window are the stack's own, and a top
// handed back at the bottom of a block leaves the block below as the top one, as a pop would.
TEST(BlockStackTest, AWindowOnTheTopBlockPushesAndPops) {
    BlockStack<std::uint32_t> stack;
    EXPECT_EQ(stack.window().top, nullptr);  // nothing before the first push
    const std::size_t firstBlock = 4096 / sizeof(std::uint32_t);
    for (std::uint32_t i = 0; i < firstBlock; ++i) {
        stack.push(i);
    }
    stack.push(7);  // opens the second block
    BlockStack<std::uint32_t>::Window window = stack.window();
    ASSERT_EQ(window.top - window.base, 1);
    ASSERT_GE(window.limit - window.top, 2);
    *window.top++ = 8;
    *window.top++ = 9;
    stack.setTop(window.top);
    EXPECT_EQ(stack.size(), firstBlock + 3);
    EXPECT_EQ(stack.top(), 9U);
    stack.pop();
    EXPECT_EQ(stack.top(), 8U);
    stack.setTop(stack.window().base);  // the second block emptied through the window
    EXPECT_EQ(stack.size(), firstBlock);
    window = stack.window();
    EXPECT_EQ(window.top - window.base, static_cast<std::ptrdiff_t>(firstBlock));
    EXPECT_EQ(stack.top(), firstBlock - 1);
    stack.push(10);
    EXPECT_EQ(stack.top(), 10U);
    stack.pop();
    for (std::uint32_t i = static_cast<std::uint32_t>(firstBlock); i-- > 0;) {
        ASSERT_EQ(stack.top(), i);
        stack.pop();
    }
    EXPECT_TRUE(stack.empty());
}

// A stack that was deep and falls keeps the block above its top, and every smaller block, but
// gives the largest blocks beyond that back to the system.
TEST(BlockStackTest, GivesBackTheLargestBlocksItFallsBelow) {
    BlockStack<std::uint32_t> stack;
    std::vector<std::uintptr_t> largest;  // the largest blocks, in order
    std::size_t belowLargest = 0;         // the entries below the first of them
    while (largest.size() < 4) {
        stack.push(static_cast<std::uint32_t>(stack.size()));
        const auto window = stack.window();
        if (window.top == window.base + 1 &&
            static_cast<std::size_t>(window.limit - window.base) * 4 >= std::size_t{1} << 21) {
            if (largest.empty()) {
                belowLargest = stack.size() - 1;
            }
            largest.push_back(address(window.base));
        }
    }
    while (stack.size() > belowLargest) {
        stack.pop();
    }
    EXPECT_EQ(stack.top(), stack.size() - 1);
    if (!test::kCanSeeMappings) {
        GTEST_SKIP() << "the system cannot be asked what is mapped here";
    }
    EXPECT_TRUE(test::isMapped(largest[0])) << "the block above the top went";
    for (std::size_t i = 1; i < largest.size(); ++i) {
        EXPECT_FALSE(test::isMapped(largest[i])) << "block " << i << " stayed";
    }
    stack.push(7);
    EXPECT_EQ(stack.top(), 7U);
}

// A first block that lives in the stack object: open before the first push, and joined to the
// allocated blocks above it by pushes, pops and the window alike.
TEST(BlockStackTest, AnInlineFirstBlockJoinsTheAllocatedOnes) {
    using Stack = BlockStack<std::uint32_t, 8>;
    Stack stack;
    Stack::Window window = stack.window();
    ASSERT_NE(window.top, nullptr);
    EXPECT_EQ(window.limit - window.base, 8);
    EXPECT_GE(address(window.base), address(&stack));
    EXPECT_LE(address(window.limit), address(&stack + 1));
    for (std::uint32_t i = 0; i < 7; ++i) {
        *window.top++ = i;
    }
    stack.setTop(window.top);
    stack.push(7, 8);  // the inline block's last place, then the first allocated block's first
    window = stack.window();
    EXPECT_EQ(window.top - window.base, 1);
    EXPECT_GE(window.limit - window.base, 1024);
    stack.setTop(window.base);  // emptied through the window: the inline block is on top again
    EXPECT_EQ(stack.size(), 8U);
    EXPECT_EQ(stack.top(), 7U);
    window = stack.window();
    EXPECT_EQ(window.top - window.base, 8);
    constexpr std::uint32_t kCount = 600'000;  // blocks of every size above the inline one
    for (std::uint32_t i = 8; i < kCount; ++i) {
        stack.push(i);
    }
    for (int round = 0; round < 2; ++round) {  // down into the inline block, and up again
        for (std::uint32_t i = kCount; i-- > 4;) {
            ASSERT_EQ(stack.top(), i);
            stack.pop();
        }
        EXPECT_EQ(stack.window().base, window.base);
        for (std::uint32_t i = 4; i < kCount; ++i) {
            stack.push(i);
        }
    }
    for (std::uint32_t i = kCount; i-- > 0;) {
        ASSERT_EQ(stack.top(), i);
        stack.pop();
    }
    EXPECT_TRUE(stack.empty());
}

template <class Stack>
void expectEachEntryDestroyedOnce() {
    // Every entry holds the one token; its count says how many entries are alive.
    const auto token = std::make_shared<int>(0);
    const auto alive = [&] { return static_cast<std::size_t>(token.use_count()) - 1; };
    {
        Stack stack;
        const std::size_t count = 3 * 4096 / sizeof(token);  // over the first blocks
        for (std::size_t i = 0; i < count; ++i) {
            stack.push(token);
        }
        EXPECT_EQ(alive(), count);
        for (std::size_t i = 0; i < count / 2; ++i) {
            stack.pop();
        }
        EXPECT_EQ(alive(), count - count / 2);
        stack.clear();
        EXPECT_EQ(alive(), 0U);
        stack.push(token);
        stack.push(token);
    }
    EXPECT_EQ(alive(), 0U) << "the stack's destructor leaves entries behind";
}

TEST(BlockStackTest, DestroysEachEntryOnceAcrossBlocks) {
    expectEachEntryDestroyedOnce<BlockStack<std::shared_ptr<int>>>();
}

TEST(BlockStackTest, DestroysEachEntryOnceFromAnInlineFirstBlock) {
    expectEachEntryDestroyedOnce<BlockStack<std::shared_ptr<int>, 5>>();
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
TEST(NodePoolDeathTest, AssertsThatAFreedAddressIsAChunk) {
    NodePool pool(28, 4);
    auto* chunk = static_cast<char*>(pool.allocate());
    EXPECT_DEATH(NodePool::deallocate(chunk + 1), "not a chunk");
    NodePool::deallocate(chunk);
}
#endif

}  // namespace
}  // namespace p2p
