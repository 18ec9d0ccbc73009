// The printer that frees as it prints, when memory runs out: its text and its work list ask for
// memory as they grow, and whichever request fails, printPrefixAndFree throws std::bad_alloc
// having freed every node that only the printed tree held and kept every node shared with
// another holder. The global allocator of this test program fails on request for that.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ios>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "forest.h"
#include "node_pool.h"
#include "tree.h"

namespace {

// How many more requests to operator new may succeed; negative for no limit. Set only around
// the call under test, on the test's one thread.
long allocationsLeft = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

// Out of line, as the ones they replace are: inlined, a compiler would see free() take what
// new returned.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
    if (allocationsLeft == 0) {
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) {
        --allocationsLeft;
    }
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) {  // NOLINT(*-no-malloc)
        return memory;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);  // NOLINT(*-no-malloc)
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t /*bytes*/) noexcept {
    std::free(memory);  // NOLINT(*-no-malloc)
}

namespace p2p {
namespace {

using test::Forest;

// A spine of `levels` nodes, each with a small subtree (*d9) on one side and the rest of the
// spine on the other, so that subtrees wait in the walk's work list; deep enough that the work
// list and the text both outgrow what they hold without asking for memory. Returns the tree and
// appends its prefix form to `prefix`.
Operand spine(Forest& forest, std::size_t levels, bool growLeft, std::string& prefix) {
    Operand tree = leaf('0');
    std::string head;
    std::string tail;
    for (std::size_t i = 0; i < levels; ++i) {
        const char digit = static_cast<char>('1' + i % 9);
        Operand small = forest.make('*', leaf(digit), leaf('9'));
        if (growLeft) {
            tree = forest.make('+', std::move(tree), std::move(small));
            tail += {'*', digit, '9'};
        } else {
            tree = forest.make('-', std::move(small), std::move(tree));
            head += {'9', digit, '*'};
        }
        head += growLeft ? '+' : '-';
    }
    prefix.append(head.rbegin(), head.rend());
    prefix += '0';
    prefix += tail;
    return tree;
}

struct OomCase {
    const char* name;
    bool growLeft;  // the spine's shape
    bool shared;    // the spine is the right operand of a root whose left one is a spine too,
                    // and another holder keeps the right spine: a nested walk prints it
};

void PrintTo(const OomCase& row, std::ostream* os) {
    *os << row.name;
}

std::string caseName(const testing::TestParamInfo<OomCase>& row) {
    return row.param.name;
}

class PrintAndFreeOutOfMemory : public testing::TestWithParam<OomCase> {};

// Each allocation the print makes fails in turn, the first one first, until the print
// succeeds: every failure leaves exactly the shared nodes alive.
TEST_P(PrintAndFreeOutOfMemory, FreesWhatOnlyTheTreeHeldWhicheverRequestFails) {
    constexpr std::size_t kLevels = 3000;
    const OomCase& row = GetParam();
    bool printed = false;
    std::size_t failures = 0;
    for (long budget = 0; !printed; ++budget) {
        ASSERT_LT(budget, 100) << "the print never succeeded";
        Forest forest;
        std::string prefix;
        Operand kept;
        Operand tree;
        if (row.shared) {
            std::string left;
            std::string right;
            Operand leftSpine = spine(forest, kLevels, true, left);
            kept = spine(forest, kLevels, row.growLeft, right);
            tree = forest.make('*', std::move(leftSpine), kept);
            prefix = "*" + left + right;
        } else {
            tree = spine(forest, kLevels, row.growLeft, prefix);
        }
        const std::size_t keptNodes = row.shared ? 2 * kLevels : 0;
        std::ostringstream out;
        out.exceptions(std::ios::badbit);  // a failed write of the text throws too
        bool threw = false;
        allocationsLeft = budget;
        try {
            printPrefixAndFree(std::move(tree.node), out);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocationsLeft = -1;
        if (threw) {
            ++failures;
            EXPECT_EQ(forest.alive(), keptNodes) << "after failing request " << budget;
        } else {
            printed = true;
            EXPECT_EQ(out.str(), prefix);
            EXPECT_EQ(forest.alive(), keptNodes);
        }
        kept = Operand{};
        EXPECT_EQ(forest.alive(), 0U) << "after failing request " << budget;
    }
    // The text and the work list each asked at least once, and in the shared case the nested
    // walk's did too.
    EXPECT_GE(failures, row.shared ? 4U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrintAndFreeOutOfMemory,
                         testing::Values(OomCase{"LeftSpine", true, false},
                                         OomCase{"RightSpine", false, false},
                                         OomCase{"SharedLeftSpine", true, true},
                                         OomCase{"SharedRightSpine", false, true}),
                         caseName);

}  // namespace
}  // namespace p2p
