// Tests of the expression tree: prefix printing order, teardown of deep and shared trees, and
// the node pool.
#include "tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "node_pool.h"

namespace p2p {
namespace {

std::shared_ptr<Node> node(char op, Operand left, Operand right) {
    return std::make_shared<Node>(op, std::move(left), std::move(right));
}

std::string prefixOf(const Node& root) {
    std::ostringstream out;
    printPrefix(root, out);
    return out.str();
}

struct PrintCase {
    const char* name;
    std::shared_ptr<Node> (*build)();
    const char* expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const PrintCase& row, std::ostream* os) {
    *os << row.name;
}

class PrintPrefix : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintPrefix, WritesOperatorThenLeftThenRight) {
    EXPECT_EQ(prefixOf(*GetParam().build()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PrintPrefix,
    testing::Values(
        PrintCase{"TwoLeaves", [] { return node('+', leaf('1'), leaf('2')); }, "+12"},
        PrintCase{"LeftBeforeRight", [] { return node('-', leaf('2'), leaf('1')); }, "-21"},
        PrintCase{"SubtreeOnTheLeft",
                  [] { return node('*', subtree(node('+', leaf('1'), leaf('2'))), leaf('3')); },
                  "*+123"},
        PrintCase{"SubtreeOnTheRight",
                  [] { return node('+', leaf('1'), subtree(node('*', leaf('2'), leaf('3')))); },
                  "+1*23"},
        PrintCase{"SubtreesOnBothSides",
                  [] {
                      return node('/', subtree(node('-', leaf('1'), leaf('2'))),
                                  subtree(node('-', leaf('3'), leaf('4'))));
                  },
                  "/-12-34"},
        PrintCase{"RightSubtreeAfterDeepLeft",
                  [] {
                      auto inner = node('+', subtree(node('-', leaf('1'), leaf('2'))), leaf('3'));
                      return node('*', subtree(inner), subtree(node('/', leaf('4'), leaf('5'))));
                  },
                  "*+-123/45"}),
    [](const testing::TestParamInfo<PrintCase>& row) { return std::string(row.param.name); });

TEST(PrintPrefixTest, NeverWritesTheValueOfASubtreeOperand) {
    Operand left = subtree(node('+', leaf('1'), leaf('2')));
    left.value = 'X';
    Operand right = subtree(node('-', leaf('3'), leaf('4')));
    right.value = 'Y';
    EXPECT_EQ(prefixOf(*node('*', left, right)), "*+12-34");
}

TEST(PrintPrefixTest, WritesNoLineEndAndLeavesTheStreamGood) {
    std::ostringstream out;
    out << '[';
    printPrefix(*node('+', leaf('1'), leaf('2')), out);
    out << ']';
    EXPECT_EQ(out.str(), "[+12]");
    EXPECT_TRUE(out.good());
}

TEST(OperandTest, DefaultIsTheLeafZero) {
    const Operand operand;
    EXPECT_TRUE(operand.isLeaf);
    EXPECT_EQ(operand.value, '0');
    EXPECT_EQ(operand.node, nullptr);
}

// Counts live allocations, to prove that dropping a tree frees each node exactly once.
struct Counts {
    std::size_t allocated = 0;
    std::size_t freed = 0;
};

template <class T>
struct CountingAllocator {
    using value_type = T;
    Counts* counts;
    explicit CountingAllocator(Counts* c) noexcept : counts(c) {}
    template <class U>
    explicit(false) CountingAllocator(const CountingAllocator<U>& other) noexcept
        : counts(other.counts) {}
    T* allocate(std::size_t n) {
        ++counts->allocated;
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        ++counts->freed;
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const noexcept {
        return counts == other.counts;
    }
};

enum class Shape { LeftDeep, RightDeep, ZigZag, Random };

// Builds a tree of `operators` nodes of the given shape, bottom up, without recursion. Also
// returns the expected prefix form.
struct Built {
    Operand root;
    std::string prefix;
};

Built build(Shape shape, std::size_t operators, Counts& counts) {
    CountingAllocator<Node> alloc(&counts);
    auto make = [&](char op, Operand l, Operand r) {
        return subtree(std::allocate_shared<Node>(alloc, op, std::move(l), std::move(r)));
    };
    std::mt19937 random(7);
    Operand tree = leaf('0');
    // The prefix form is built in linear time: what each step puts before the old form goes
    // into `head` (written backwards), what it puts after into `tail`.
    std::string head;
    std::string tail;
    for (std::size_t i = 0; i < operators; ++i) {
        const char digit = static_cast<char>('1' + i % 9);
        const char op = "+-*/"[i % 4];
        const bool growLeft = shape == Shape::LeftDeep || (shape == Shape::ZigZag && i % 2 == 0) ||
                              (shape == Shape::Random && random() % 2 == 0);
        if (growLeft) {
            tree = make(op, std::move(tree), leaf(digit));
            tail += digit;
        } else {
            tree = make(op, leaf(digit), std::move(tree));
            head += digit;
        }
        head += op;
    }
    std::string prefix(head.rbegin(), head.rend());
    prefix += '0';
    prefix += tail;
    return {std::move(tree), std::move(prefix)};
}

class DeepTree : public testing::TestWithParam<Shape> {};

TEST_P(DeepTree, PrintsAndIsFreedNodeByNodeWithoutRecursion) {
    constexpr std::size_t kOperators = 1'000'000;
    Counts counts;
    {
        Built built = build(GetParam(), kOperators, counts);
        std::weak_ptr<Node> root = built.root.node;
        EXPECT_EQ(prefixOf(*built.root.node), built.prefix);
        EXPECT_EQ(counts.allocated, kOperators);
        EXPECT_EQ(counts.freed, 0U);
        built.root = Operand{};
        EXPECT_TRUE(root.expired());
    }
    EXPECT_EQ(counts.freed, kOperators);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepTree,
                         testing::Values(Shape::LeftDeep, Shape::RightDeep, Shape::ZigZag,
                                         Shape::Random));

TEST(TeardownTest, KeepsSubtreesThatAnotherTreeStillShares) {
    Counts counts;
    Built shared = build(Shape::ZigZag, 1000, counts);
    Built first = build(Shape::LeftDeep, 1000, counts);
    auto alloc = CountingAllocator<Node>(&counts);
    Operand a = subtree(std::allocate_shared<Node>(alloc, '+', first.root, shared.root));
    Operand b = subtree(std::allocate_shared<Node>(alloc, '-', shared.root, leaf('9')));
    first.root = Operand{};
    shared.root = Operand{};

    a = Operand{};
    EXPECT_EQ(counts.freed, 1001U);  // the first tree and a's own node
    EXPECT_EQ(prefixOf(*b.node), "-" + shared.prefix + "9");

    b = Operand{};
    EXPECT_EQ(counts.freed, counts.allocated);
}

TEST(TeardownTest, FreesATreeWhoseLeavesCarryStrayNodeReferences) {
    // A leaf's node carries no meaning, but a reference held there must still be released.
    Counts counts;
    Built stray = build(Shape::RightDeep, 100, counts);
    Operand odd = leaf('1');
    odd.node = std::move(stray.root.node);
    Built tree = build(Shape::LeftDeep, 100, counts);
    auto alloc = CountingAllocator<Node>(&counts);
    Operand root = subtree(std::allocate_shared<Node>(alloc, '*', std::move(tree.root), odd));
    odd = Operand{};
    root = Operand{};
    EXPECT_EQ(counts.freed, counts.allocated);
}

TEST(NodePoolTest, TreesFromThePoolAreFreedWholeRoundAfterRound) {
    NodePool pool;
    NodeAllocator<Node> alloc(pool);
    for (int round = 0; round < 3; ++round) {
        Operand tree = leaf('1');
        std::vector<std::weak_ptr<Node>> watch;
        for (int i = 0; i < 100'000; ++i) {  // several slabs
            tree = subtree(std::allocate_shared<Node>(alloc, '+', std::move(tree), leaf('2')));
            if (i % 997 == 0) {
                watch.push_back(tree.node);
            }
        }
        EXPECT_EQ(prefixOf(*tree.node).size(), 200'001U);
        tree = Operand{};
        for (const auto& w : watch) {
            EXPECT_TRUE(w.expired());
        }
    }
}

TEST(NodePoolTest, ReusesAFreedChunkOfTheSlabBeingFilled) {
    NodePool pool;
    void* first = pool.allocate(96, 8);
    void* second = pool.allocate(96, 8);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 96);
    NodePool::deallocate(first, 96, 8);
    EXPECT_EQ(pool.allocate(96, 8), first);
    NodePool::deallocate(first, 96, 8);
    NodePool::deallocate(second, 96, 8);
}

TEST(NodePoolTest, NodesMayOutliveThePool) {
    Operand kept;
    {
        NodePool pool;
        NodeAllocator<Node> alloc(pool);
        kept = subtree(std::allocate_shared<Node>(alloc, '/', leaf('8'), leaf('4')));
    }
    EXPECT_EQ(prefixOf(*kept.node), "/84");
}

TEST(NodePoolTest, OversizedOrOveralignedRequestsAreServedAlignedOutsideTheSlabs) {
    NodePool pool;
    void* slabChunk = pool.allocate(96, 8);
    void* big = pool.allocate(4096, alignof(std::max_align_t));
    void* aligned = pool.allocate(64, 2 * alignof(std::max_align_t));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % (2 * alignof(std::max_align_t)), 0U);
    // The next slab chunk follows the first directly: the other requests took nothing from it.
    void* next = pool.allocate(96, 8);
    EXPECT_EQ(static_cast<char*>(next) - static_cast<char*>(slabChunk), 96);
    NodePool::deallocate(aligned, 64, 2 * alignof(std::max_align_t));
    NodePool::deallocate(big, 4096, alignof(std::max_align_t));
    NodePool::deallocate(next, 96, 8);
    NodePool::deallocate(slabChunk, 96, 8);
}

}  // namespace
}  // namespace p2p
