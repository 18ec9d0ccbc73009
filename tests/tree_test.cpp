// Tests of the expression tree: the counted reference, prefix printing order, and teardown of
// deep and shared trees, all on the pool that the program itself uses.
#include "tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "forest.h"
#include "mapped.h"
#include "node_pool.h"
#include "sanitizer.h"

namespace p2p {
namespace {

using test::Forest;

std::string prefixOf(const Operand& tree) {
    std::ostringstream out;
    printPrefix(*tree.node, out);
    return out.str();
}

TEST(NodeRefTest, CopiesShareTheNodeAndTheLastOneFreesIt) {
    Forest forest;
    Operand first = forest.make('+', leaf('1'), leaf('2'));
    EXPECT_TRUE(first.node.unique());
    Operand second = first;
    EXPECT_EQ(second.node, first.node);
    EXPECT_FALSE(first.node.unique());
    first = Operand{};
    EXPECT_EQ(first.node, nullptr);
    EXPECT_TRUE(second.node.unique());
    EXPECT_EQ(forest.alive(), 1U);
    Operand third = std::move(second);
    EXPECT_EQ(second.node, nullptr);  // NOLINT(bugprone-use-after-move): a move empties it
    EXPECT_TRUE(third.node.unique());
    EXPECT_EQ(forest.alive(), 1U);
    third.node.reset();
    EXPECT_EQ(forest.alive(), 0U);
}

// Under AddressSanitizer, a freed node is poisoned to its last byte, though its neighbours on
// both sides are alive: nodes lie a whole number of the sanitizer's granules apart.
TEST(NodeRefTest, AFreedNodeIsPoisonedToItsLastByte) {
#if P2P_TEST_ASAN
    Forest forest;
    Operand before = forest.make('+', leaf('1'), leaf('2'));
    Operand freed = forest.make('-', leaf('3'), leaf('4'));
    Operand after = forest.make('*', leaf('5'), leaf('6'));
    const auto* bytes = reinterpret_cast<const unsigned char*>(freed.node.get());
    freed.node.reset();
    for (std::size_t i = 0; i < sizeof(Node); ++i) {
        EXPECT_TRUE(__asan_address_is_poisoned(bytes + i))
            << "byte " << i << " of " << sizeof(Node);
    }
    EXPECT_EQ(__asan_region_is_poisoned(before.node.get(), sizeof(Node)), nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(after.node.get(), sizeof(Node)), nullptr);
    EXPECT_EQ(prefixOf(before) + prefixOf(after), "+12*56");
#else
    GTEST_SKIP() << "only AddressSanitizer marks memory poisoned";
#endif
}

TEST(NodeRefTest, AssignmentFromInsideTheNodeItReplaces) {
    // The root goes with the assignment, yet the child it held must survive as the new value.
    Forest forest;
    Operand tree = forest.make('*', forest.make('-', leaf('3'), leaf('4')), leaf('5'));
    tree.node = tree.node->left().node;
    EXPECT_EQ(prefixOf(tree), "-34");
    EXPECT_EQ(forest.alive(), 1U);
    tree.node = tree.node->left().node;  // a leaf's empty reference: frees the node
    EXPECT_EQ(tree.node, nullptr);
    EXPECT_EQ(forest.alive(), 0U);
}

TEST(NodeRefTest, SelfAssignmentKeepsTheNode) {
    Forest forest;
    Operand tree = forest.make('/', leaf('8'), leaf('4'));
    const Operand& same = tree;
    tree = same;
    EXPECT_EQ(prefixOf(tree), "/84");
    EXPECT_TRUE(tree.node.unique());
}

TEST(OperandTest, DefaultIsTheLeafZero) {
    const Operand operand;
    EXPECT_TRUE(operand.isLeaf);
    EXPECT_EQ(operand.value, '0');
    EXPECT_EQ(operand.node, nullptr);
}

// An index released from a reference keeps the node alive with its count, until a reference
// adopts it again and goes.
TEST(NodeRefTest, AnIndexReleasedKeepsItsNodeUntilAdoptedAgain) {
    Forest forest;
    Operand tree = forest.make('-', leaf('7'), leaf('1'));
    const ChunkIndex index = tree.node.release();
    EXPECT_EQ(tree.node, nullptr);
    EXPECT_EQ(forest.alive(), 1U);
    NodeRef back = NodeRef::adopt(index);
    EXPECT_TRUE(back.unique());
    EXPECT_EQ(back->op, '-');
    EXPECT_FALSE(NodeRef::adopt(ChunkIndex()));
    back.reset();
    EXPECT_EQ(forest.alive(), 0U);
}

struct PrintCase {
    const char* name;
    Operand (*build)(Forest&);
    const char* expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const PrintCase& row, std::ostream* os) {
    *os << row.name;
}

class PrintPrefix : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintPrefix, WritesOperatorThenLeftThenRight) {
    Forest forest;
    EXPECT_EQ(prefixOf(GetParam().build(forest)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PrintPrefix,
    testing::Values(PrintCase{"TwoLeaves",
                              [](Forest& f) { return f.make('+', leaf('1'), leaf('2')); }, "+12"},
                    PrintCase{"LeftBeforeRight",
                              [](Forest& f) { return f.make('-', leaf('2'), leaf('1')); }, "-21"},
                    PrintCase{"SubtreeOnTheLeft",
                              [](Forest& f) {
                                  return f.make('*', f.make('+', leaf('1'), leaf('2')), leaf('3'));
                              },
                              "*+123"},
                    PrintCase{"SubtreeOnTheRight",
                              [](Forest& f) {
                                  return f.make('+', leaf('1'), f.make('*', leaf('2'), leaf('3')));
                              },
                              "+1*23"},
                    PrintCase{"SubtreesOnBothSides",
                              [](Forest& f) {
                                  return f.make('/', f.make('-', leaf('1'), leaf('2')),
                                                f.make('-', leaf('3'), leaf('4')));
                              },
                              "/-12-34"},
                    PrintCase{"RightSubtreeAfterDeepLeft",
                              [](Forest& f) {
                                  Operand inner =
                                      f.make('+', f.make('-', leaf('1'), leaf('2')), leaf('3'));
                                  return f.make('*', inner, f.make('/', leaf('4'), leaf('5')));
                              },
                              "*+-123/45"}),
    [](const testing::TestParamInfo<PrintCase>& row) { return std::string(row.param.name); });

TEST(PrintPrefixTest, NeverWritesTheValueOfASubtreeOperand) {
    Forest forest;
    Operand left = forest.make('+', leaf('1'), leaf('2'));
    left.value = 'X';
    Operand right = forest.make('-', leaf('3'), leaf('4'));
    right.value = 'Y';
    EXPECT_EQ(prefixOf(forest.make('*', left, right)), "*+12-34");
}

TEST(PrintPrefixTest, WritesNoLineEndAndLeavesTheStreamGood) {
    Forest forest;
    std::ostringstream out;
    out << '[';
    printPrefix(*forest.make('+', leaf('1'), leaf('2')).node, out);
    out << ']';
    EXPECT_EQ(out.str(), "[+12]");
    EXPECT_TRUE(out.good());
}

// Shapes of deep trees, named by what each of the `operators` adds:
//   LeftChain   the tree becomes the left operand, a digit the right   (12+3+4+...)
//   RightChain  the tree becomes the right operand, a digit the left   (...43+2+1+ mirrored)
//   LeftSpine   the tree becomes the left operand, a small subtree the right: every node on
//               the spine has two subtree operands
//   RightSpine  the same mirrored (12+12+12+...+++)
//   ZigZag      left and right by turns
//   Random      left or right, digit or small subtree, at random
enum class Shape { LeftChain, RightChain, LeftSpine, RightSpine, ZigZag, Random };

struct Built {
    Operand root;
    std::string prefix;
};

// Builds the tree bottom up, without recursion, and its prefix form beside it in linear time:
// what each operator puts before the old form goes into `head` (backwards), what it puts after into
// `tail`.
Built build(Forest& forest, Shape shape, std::size_t operators) {
    std::mt19937 random(7);
    Operand tree = leaf('0');
    std::string head;
    std::string tail;
    for (std::size_t i = 0; i < operators; ++i) {
        const char digit = static_cast<char>('1' + i % 9);
        const char op = "+-*/"[i % 4];
        bool growLeft = shape == Shape::LeftChain || shape == Shape::LeftSpine ||
                        (shape == Shape::ZigZag && i % 2 == 0);
        bool small = shape == Shape::LeftSpine || shape == Shape::RightSpine;
        if (shape == Shape::Random) {
            growLeft = random() % 2 == 0;
            small = random() % 2 == 0;
        }
        Operand other = small ? forest.make('*', leaf(digit), leaf('9')) : leaf(digit);
        const std::string otherForm = small ? std::string{'*', digit, '9'} : std::string{digit};
        if (growLeft) {
            tree = forest.make(op, std::move(tree), std::move(other));
            tail += otherForm;
        } else {
            tree = forest.make(op, std::move(other), std::move(tree));
            head.append(otherForm.rbegin(), otherForm.rend());
        }
        head += op;
    }
    std::string prefix(head.rbegin(), head.rend());
    prefix += '0';
    prefix += tail;
    return {std::move(tree), std::move(prefix)};
}

class DeepTree : public testing::TestWithParam<Shape> {};

// A million levels: recursion would overflow the stack, and a walk that turns quadratic on
// any shape takes minutes instead of a fraction of a second.
TEST_P(DeepTree, PrintsAndIsFreedWholeWithoutRecursion) {
    constexpr std::size_t kOperators = 1'000'000;
    Forest forest;
    Built built = build(forest, GetParam(), kOperators);
    const std::size_t nodes = forest.alive();
    EXPECT_GE(nodes, kOperators);
    EXPECT_EQ(prefixOf(built.root), built.prefix);
    built.root = Operand{};
    EXPECT_EQ(forest.alive(), 0U);
}

TEST_P(DeepTree, PrintsAndFreesInOneWalkWithoutRecursion) {
    Forest forest;
    Built built = build(forest, GetParam(), 1'000'000);
    std::ostringstream out;
    printPrefixAndFree(std::move(built.root.node), out);
    EXPECT_EQ(out.str(), built.prefix);
    EXPECT_EQ(forest.alive(), 0U);
}

std::string nameOf(Shape shape) {
    constexpr std::array<const char*, 6> kNames = {"LeftChain",  "RightChain", "LeftSpine",
                                                   "RightSpine", "ZigZag",     "Random"};
    return kNames.at(static_cast<std::size_t>(shape));
}

// Names the shape in test output instead of dumping its bytes.
void PrintTo(Shape shape, std::ostream* os) {
    *os << nameOf(shape);
}

std::string shapeName(const testing::TestParamInfo<Shape>& shape) {
    return nameOf(shape.param);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepTree,
                         testing::Values(Shape::LeftChain, Shape::RightChain, Shape::LeftSpine,
                                         Shape::RightSpine, Shape::ZigZag, Shape::Random),
                         shapeName);

// Trees whose levels share subtrees, a million deep. Each is dropped without being printed: its
// prefix form doubles with every level.
struct SharedCase {
    const char* name;
    Operand (*grow)(Forest&, const Operand&);  // the next level over the tree so far
    std::size_t nodesPerLevel;
};

void PrintTo(const SharedCase& row, std::ostream* os) {
    *os << row.name;
}

class DeepSharedTree : public testing::TestWithParam<SharedCase> {};

TEST_P(DeepSharedTree, IsFreedWholeWithoutRecursion) {
    constexpr std::size_t kLevels = 1'000'000;
    Forest forest;
    Operand tree = leaf('1');
    for (std::size_t i = 0; i < kLevels; ++i) {
        tree = GetParam().grow(forest, tree);
    }
    EXPECT_EQ(forest.alive(), kLevels * GetParam().nodesPerLevel);
    tree = Operand{};
    EXPECT_EQ(forest.alive(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DeepSharedTree,
    testing::Values(
        // Both operands are the same node: neither reference is the last until one goes.
        SharedCase{"BothOperandsOneNode",
                   [](Forest& f, const Operand& below) { return f.make('+', below, below); }, 1},
        // The left operand is also reachable through the right one, so it is freed only after
        // the right operand is taken apart.
        SharedCase{"LeftAlsoUnderTheRight",
                   [](Forest& f, const Operand& below) {
                       return f.make('+', below, f.make('-', below, leaf('2')));
                   },
                   2}),
    [](const testing::TestParamInfo<SharedCase>& row) { return std::string(row.param.name); });

TEST(TeardownTest, KeepsSubtreesThatAnotherTreeStillShares) {
    Forest forest;
    Built shared = build(forest, Shape::RightSpine, 1000);
    Built first = build(forest, Shape::LeftSpine, 1000);
    const std::size_t sharedNodes = 2000;  // each spine node carries one small subtree
    Operand a = forest.make('+', first.root, shared.root);
    Operand b = forest.make('-', shared.root, leaf('9'));
    first.root = Operand{};
    shared.root = Operand{};

    a = Operand{};
    EXPECT_EQ(forest.alive(), sharedNodes + 1);  // the shared tree and b's own node
    EXPECT_EQ(prefixOf(b), "-" + shared.prefix + "9");

    b = Operand{};
    EXPECT_EQ(forest.alive(), 0U);
}

TEST(TeardownTest, FreesATreeWhoseLeavesCarryStrayNodeReferences) {
    // A leaf's node carries no meaning, but a reference held there must still be released.
    Forest forest;
    Built stray = build(forest, Shape::RightChain, 100);
    Operand odd = leaf('1');
    odd.node = std::move(stray.root.node);
    Built tree = build(forest, Shape::LeftChain, 100);
    Operand root = forest.make('*', std::move(tree.root), odd);
    odd = Operand{};
    EXPECT_EQ(prefixOf(root), "*" + tree.prefix + "1");
    root = Operand{};
    EXPECT_EQ(forest.alive(), 0U);
}

// A tree printed and freed in one walk, beside a subtree that the test may keep elsewhere.
struct OneWalkCase {
    const char* name;
    Operand (*build)(Forest&, Operand& kept);
    const char* expected;
    std::size_t aliveAfter;  // the nodes that `kept` still holds
};

void PrintTo(const OneWalkCase& row, std::ostream* os) {
    *os << row.name;
}

class PrintPrefixAndFree : public testing::TestWithParam<OneWalkCase> {};

TEST_P(PrintPrefixAndFree, FreesWhatOnlyTheTreeHeld) {
    const OneWalkCase& c = GetParam();
    Forest forest;
    Operand kept;
    Operand tree = c.build(forest, kept);
    std::ostringstream out;
    printPrefixAndFree(std::move(tree.node), out);
    EXPECT_EQ(out.str(), c.expected);
    EXPECT_EQ(forest.alive(), c.aliveAfter);
    if (!kept.isLeaf) {
        const std::string keptForm = prefixOf(kept);
        EXPECT_NE(out.str().find(keptForm), std::string::npos) << "what is kept still reads right";
    }
    kept = Operand{};
    EXPECT_EQ(forest.alive(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PrintPrefixAndFree,
    testing::Values(
        OneWalkCase{"HeldOnce",
                    [](Forest& f, Operand&) {
                        return f.make('*', f.make('+', leaf('1'), leaf('2')),
                                      f.make('-', leaf('3'), f.make('/', leaf('4'), leaf('5'))));
                    },
                    "*+12-3/45", 0},
        // Shared within the tree only: the first visit prints it, the last frees it.
        OneWalkCase{"BothOperandsOneNode",
                    [](Forest& f, Operand&) {
                        const Operand both = f.make('-', leaf('1'), leaf('2'));
                        return f.make('+', both, f.make('*', both, leaf('3')));
                    },
                    "+-12*-123", 0},
        OneWalkCase{"SubtreeKeptElsewhere",
                    [](Forest& f, Operand& kept) {
                        kept = f.make('-', f.make('/', leaf('6'), leaf('3')), leaf('2'));
                        return f.make('+', leaf('1'), f.make('*', kept, leaf('4')));
                    },
                    "+1*-/6324", 2},
        OneWalkCase{"RootKeptElsewhere",
                    [](Forest& f, Operand& kept) {
                        kept = f.make('+', f.make('-', leaf('7'), leaf('8')), leaf('9'));
                        return kept;
                    },
                    "+-789", 2},
        // A leaf's node carries no meaning, but a reference held there must still be released.
        OneWalkCase{"LeafWithAStrayReference",
                    [](Forest& f, Operand&) {
                        Operand odd = leaf('5');
                        odd.node = f.make('-', leaf('1'), leaf('2')).node;
                        return f.make('*', f.make('+', leaf('3'), leaf('4')), odd);
                    },
                    "*+345", 0}),
    [](const testing::TestParamInfo<OneWalkCase>& row) { return std::string(row.param.name); });

TEST(TeardownTest, NodesMayOutliveTheirPool) {
    Operand kept;
    {
        Forest forest;
        kept = forest.make('/', forest.make('-', leaf('8'), leaf('4')), leaf('2'));
    }
    EXPECT_EQ(prefixOf(kept), "/-842");
    const std::uintptr_t slab =
        reinterpret_cast<std::uintptr_t>(kept.node.get()) & ~(NodePool::slabBytes() - 1);
    EXPECT_TRUE(test::isMapped(slab));
    kept = Operand{};  // the last node of the slab that the pool left behind frees it
    if (test::kCanSeeMappings) {
        EXPECT_FALSE(test::isMapped(slab)) << "the slab was never given back";
    }
}

}  // namespace
}  // namespace p2p
