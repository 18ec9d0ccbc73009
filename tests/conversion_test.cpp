// Tests of the postfix conversion: the result or the error for each kind of input, and the
// operand stack around a rejected character.
#include "conversion.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "operand_stack.h"
#include "test_support.h"
#include "tree.h"

namespace p2p {
namespace {

// What converting a whole input gives: the prefix form, or the message of the Error and the
// position of the character it was raised at (the input's length for the finish).
struct Outcome {
    std::string prefix;
    std::string error;
    std::size_t errorAt = 0;
};

std::string prefixOf(const Operand& result) {
    if (result.isLeaf) {
        return std::string(1, result.value);
    }
    std::ostringstream out;
    printPrefix(*result.node, out);
    return out.str();
}

Outcome convert(Converter& converter, const std::string& input) {
    std::size_t at = 0;
    try {
        for (; at < input.size(); ++at) {
            converter.step(input[at]);
        }
        return {prefixOf(converter.finish()), "", 0};
    } catch (const Error& error) {
        return {"", error.message(), at};
    }
}

// The same, handing the input over as takeRun takes it: runs at most `piece` characters long,
// each character that a run stops at stepped on its own.
Outcome convertInRuns(Converter& converter, const std::string& input, std::size_t piece) {
    std::size_t at = 0;
    try {
        while (at < input.size()) {
            const std::string_view run = std::string_view(input).substr(at, piece);
            const std::size_t taken = converter.takeRun(run);
            EXPECT_LE(taken, run.size());
            at += taken;
            if (taken < run.size()) {
                converter.step(input[at]);
                ++at;
            }
        }
        return {prefixOf(converter.finish()), "", 0};
    } catch (const Error& error) {
        return {"", error.message(), at};
    }
}

struct ConversionCase {
    const char* name;
    std::string input;
    std::string prefix;  // empty when an error is expected
    std::string error;
    std::size_t errorAt;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ConversionCase& row, std::ostream* os) {
    *os << row.name;
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesThePrefixFormOrTheError) {
    const ConversionCase& c = GetParam();
    Converter converter;
    const Outcome outcome = convert(converter, c.input);
    EXPECT_EQ(outcome.prefix, c.prefix);
    EXPECT_EQ(outcome.error, c.error);
    if (!c.error.empty()) {
        EXPECT_EQ(outcome.errorAt, c.errorAt);
    } else {
        EXPECT_EQ(converter.stackSize(), 0U);
    }
}

// Runs of the whole input and runs cut short anywhere give what single steps give.
TEST_P(Conversion, GivesTheSameInRuns) {
    const ConversionCase& c = GetParam();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
        Converter converter;
        const Outcome outcome = convertInRuns(converter, c.input, piece);
        EXPECT_EQ(outcome.prefix, c.prefix) << "runs of " << piece;
        EXPECT_EQ(outcome.error, c.error) << "runs of " << piece;
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.errorAt, c.errorAt) << "runs of " << piece;
        } else {
            EXPECT_EQ(converter.stackSize(), 0U) << "runs of " << piece;
        }
    }
}

const std::string kUnknown(test::kUnknownMessage);
const std::string kSyntax(test::kSyntaxMessage);

INSTANTIATE_TEST_SUITE_P(
    Inputs, Conversion,
    testing::Values(ConversionCase{"SingleDigitIsALeaf", "5", "5", "", 0},
                    ConversionCase{"OneOperator", "12+", "+12", "", 0},
                    ConversionCase{"OperandOrderKept", "21-", "-21", "", 0},
                    ConversionCase{"LeftNested", "12+3*", "*+123", "", 0},
                    ConversionCase{"RightNested", "123*+", "+1*23", "", 0},
                    ConversionCase{"BothNested", "12-34-/", "/-12-34", "", 0},
                    ConversionCase{"AllDigitsAndOperators", "0123456789+-*/+-*/+",
                                   "+0/1*2-3+4/5*6-7+89", "", 0},
                    ConversionCase{"EmptyExpression", "", "", kSyntax, 0},
                    ConversionCase{"TwoOperandsLeft", "12", "", kSyntax, 2},
                    ConversionCase{"OperatorFirst", "+", "", kSyntax, 0},
                    ConversionCase{"OperatorAfterOneDigit", "1+", "", kSyntax, 1},
                    ConversionCase{"InfixRejectedAtTheOperator", "1+2", "", kSyntax, 1},
                    ConversionCase{"UpperCaseE", "1E", "", kUnknown, 1},
                    ConversionCase{"EndMarkerIsNotForTheStep", "1e", "", kUnknown, 1},
                    ConversionCase{"AnswerLetter", "y", "", kUnknown, 0},
                    ConversionCase{"Bracket", "(1", "", kUnknown, 0},
                    ConversionCase{"Point", "1.5", "", kUnknown, 1},
                    ConversionCase{"Blank", "1 2+", "", kUnknown, 1},
                    ConversionCase{"Nul", std::string("1\0", 2), "", kUnknown, 1},
                    ConversionCase{"FirstGbkByte", "\xCA\xE4", "", kUnknown, 0},
                    ConversionCase{"ByteFF", "12\xFF", "", kUnknown, 2},
                    ConversionCase{"SyntaxErrorBeforeALaterUnknown", "+x", "", kSyntax, 0},
                    ConversionCase{"UnknownWinsOverShortStack", "x+", "", kUnknown, 0}),
    [](const testing::TestParamInfo<ConversionCase>& row) { return std::string(row.param.name); });

TEST(ConversionTest, EveryByteOutsideBothSetsIsUnknown) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        Converter converter;
        const Outcome outcome = convert(converter, std::string(1, c));
        if (test::kDigits.find(c) != std::string_view::npos) {
            EXPECT_EQ(outcome.prefix, std::string(1, c)) << "byte " << byte;
        } else if (test::kOperators.find(c) != std::string_view::npos) {
            EXPECT_EQ(outcome.error, kSyntax) << "byte " << byte;
        } else {
            EXPECT_EQ(outcome.error, kUnknown) << "byte " << byte;
        }
    }
}

TEST(ConversionTest, RejectedOperatorLeavesTheStackAsItWas) {
    Converter converter;
    converter.step('1');
    EXPECT_THROW(converter.step('+'), Error);
    EXPECT_EQ(converter.stackSize(), 1U);
    const Operand result = converter.finish();
    EXPECT_TRUE(result.isLeaf);
    EXPECT_EQ(result.value, '1');
}

TEST(ConversionTest, RejectedCharacterAndRejectedEndLeaveTheStackAsItWas) {
    Converter converter;
    for (const char c : std::string("12+3")) {
        converter.step(c);
    }
    EXPECT_THROW(converter.step('x'), Error);
    EXPECT_EQ(converter.stackSize(), 2U);
    EXPECT_THROW(static_cast<void>(converter.finish()), Error);
    EXPECT_EQ(converter.stackSize(), 2U);
    converter.step('*');
    EXPECT_EQ(prefixOf(converter.finish()), "*+123");
}

TEST(ConversionTest, ClearDropsTheOperandsOfAnAbandonedExpression) {
    Converter converter;
    EXPECT_EQ(convert(converter, "12+3").error, kSyntax);
    converter.clear();
    EXPECT_EQ(converter.stackSize(), 0U);
    EXPECT_EQ(convert(converter, "45-").prefix, "-45");
}

TEST(ConversionTest, ResultOutlivesTheConverter) {
    Operand result;
    {
        Converter converter;
        for (const char c : std::string("98/7*")) {
            converter.step(c);
        }
        result = converter.finish();
    }
    EXPECT_EQ(prefixOf(result), "*/987");
}

struct RunCase {
    std::string text;
    std::size_t taken;  // characters takeRun takes before it stops
};

// A run stops at the first character that step would not take (anything but a digit, or an
// operator without two operands before it), and at nothing else.
TEST(ConversionTest, ARunStopsWhereStepWouldNotTake) {
    const std::vector<RunCase> cases = {
        {"", 0},      {"12+3*", 5}, {"12+3*x4", 5},
        {"1+", 1},    {"+", 0},     {"12 3+", 2},
        {"123e", 3},  {"12+-", 3},  {std::string("1\0", 2), 1},
        {"9\xFF", 1},
    };
    for (const RunCase& c : cases) {
        Converter converter;
        EXPECT_EQ(converter.takeRun(c.text), c.taken) << c.text;
    }
}

// Nodes made in runs are counted as the pool's chunks, and all of them are freed with the
// result: the runs hand out what they take.
TEST(ConversionTest, NodesMadeInRunsAreCountedAndFreed) {
    Converter converter;
    ASSERT_EQ(converter.takeRun("12+34-*5/"), 9U);
    EXPECT_EQ(converter.liveNodes(), 4U);
    {
        const Operand result = converter.finish();
        EXPECT_EQ(prefixOf(result), "/*+12-345");
    }
    EXPECT_EQ(converter.liveNodes(), 0U);
    ASSERT_EQ(converter.takeRun("98*"), 3U);
    EXPECT_EQ(converter.liveNodes(), 1U);
    EXPECT_EQ(prefixOf(converter.finish()), "*98");
}

// Large expressions cross the stack's blocks and the pool's slabs inside runs, in pieces that
// end anywhere: right-deep chains, whose operands pile up on the stack, and random trees, whose
// stack rises and falls across block boundaries. Each is converted as single steps convert it.
TEST(ConversionTest, LargeExpressionsInRunsMatchTheReference) {
    std::mt19937_64 random(21);
    std::vector<std::string> inputs;
    std::string chain;
    for (int i = 0; i < 300'000; ++i) {
        chain += static_cast<char>('0' + i % 10);
    }
    chain += std::string(299'999, '*');
    inputs.push_back(chain);
    for (const std::uint64_t operands : {300'000U, 50'000U}) {
        inputs.push_back(test::randomPostfix(random, operands));
    }
    for (const std::string& input : inputs) {
        const std::optional<std::string> expected = test::referencePrefix(input);
        ASSERT_TRUE(expected.has_value());
        for (const std::size_t piece : {std::size_t{4093}, std::size_t{1} << 16, input.size()}) {
            Converter converter;
            const Outcome outcome = convertInRuns(converter, input, piece);
            ASSERT_EQ(outcome.error, "") << input.size() << " in runs of " << piece;
            EXPECT_TRUE(outcome.prefix == *expected) << input.size() << " in runs of " << piece;
            EXPECT_EQ(converter.liveNodes(), 0U);
        }
    }
}

// The operators of an expression are counted as it is read, in runs or one by one, and stay
// counted once its result is popped, until the next expression's first operand.
TEST(ConversionTest, CountsTheOperatorsOfTheExpression) {
    struct Case {
        std::string input;
        std::size_t operators;
    };
    for (const Case& c : std::vector<Case>{{"5", 0}, {"12+", 1}, {"12+34-*5/", 4}}) {
        for (const bool inRuns : {false, true}) {
            Converter converter;
            ASSERT_EQ(convertInRuns(converter, "98*", inRuns ? 1000 : 1).prefix, "*98");
            const Outcome outcome = convertInRuns(converter, c.input, inRuns ? 1000 : 1);
            EXPECT_EQ(outcome.error, "") << c.input;
            EXPECT_EQ(converter.operators(), c.operators) << c.input << (inRuns ? " in runs" : "");
        }
    }
    Converter converter;
    EXPECT_EQ(convert(converter, "12+3").error, kSyntax);
    EXPECT_EQ(converter.operators(), 1U);
    converter.clear();
    EXPECT_EQ(converter.operators(), 0U);
}

// The stack owns its operands: a copy of the top shares its nodes, a popped operand is the
// caller's, and operands left on the stack are freed with it.
TEST(OperandStackTest, OwnsItsOperandsAndLendsCopies) {
    OperandStack stack;
    stack.pushDigit('0');
    stack.pushDigit('9');
    const Operand nine = stack.pop();
    EXPECT_TRUE(nine.isLeaf);
    EXPECT_EQ(nine.value, '9');
    stack.pushDigit('7');
    stack.combine('-');
    EXPECT_EQ(stack.size(), 1U);
    {
        const Operand copy = stack.top();
        EXPECT_FALSE(copy.isLeaf);
        EXPECT_FALSE(copy.node.unique());
        EXPECT_EQ(prefixOf(copy), "-07");
    }
    Operand popped = stack.pop();
    EXPECT_TRUE(popped.node.unique());
    EXPECT_EQ(stack.size(), 0U);
    EXPECT_EQ(stack.liveNodes(), 1U);
    popped = Operand{};
    EXPECT_EQ(stack.liveNodes(), 0U);
    EXPECT_EQ(stack.takeRun("12+3*4"), 6U);
    EXPECT_EQ(stack.liveNodes(), 2U);
    stack.clear();
    EXPECT_EQ(stack.liveNodes(), 0U);
}

// What the thread rule allows: converters on different threads, each with its own trees, convert
// and free at once. Their pools make and give back slabs at the same time, through the table
// that all pools share; each expression spans several slabs, all freed before the next. Under
// ThreadSanitizer (the tsan preset) a race there is reported and fails the test.
TEST(ThreadsTest, ConvertersOnTwoThreadsConvertAndFreeAtOnce) {
    constexpr std::size_t kThreads = 2;
    constexpr std::size_t kRounds = 6;
    constexpr std::uint64_t kOperands = 30'000;  // about 8 slabs of 64 KiB, a quarter of 2 MiB
    std::vector<std::string> failures(kThreads);
    // Both threads start converting together and are alive until both are done, so that their
    // work overlaps however the system schedules them.
    std::latch started(kThreads);
    std::latch done(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &started, &done] {
            started.arrive_and_wait();
            std::mt19937_64 random(t + 1);
            Converter converter;
            // One stream for all rounds: making one shares the global locale, whose count would
            // order the threads' steps for the sanitizer and hide a race.
            std::ostringstream out;
            for (std::size_t round = 0; round < kRounds && failures[t].empty(); ++round) {
                const std::string postfix = test::randomPostfix(random, kOperands);
                out.str("");
                for (std::size_t at = 0; at < postfix.size(); ++at) {
                    at += converter.takeRun(std::string_view(postfix).substr(at));
                    if (at < postfix.size()) {
                        converter.step(postfix[at]);  // where a run stops: a slab's end
                    }
                }
                const std::size_t built = converter.liveNodes();
                printPrefixAndFree(std::move(converter.finish().node), out);
                if (built != kOperands - 1 || out.str() != test::referencePrefix(postfix) ||
                    converter.liveNodes() != 0) {
                    failures[t] = "round " + std::to_string(round) + ": " + std::to_string(built) +
                                  " nodes built, " + std::to_string(converter.liveNodes()) +
                                  " left";
                }
            }
            done.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

// A handler may keep or change the text it is given without touching the Error.
TEST(ErrorTest, GivesACopyOfItsMessage) {
    const Error error(kSyntax);
    EXPECT_TRUE((std::is_same_v<decltype(error.message()), std::string>));
    const std::string& first = error.message();
    const std::string& second = error.message();
    EXPECT_NE(&first, &second);
    EXPECT_EQ(first, kSyntax);
    EXPECT_EQ(second, kSyntax);
}

}  // namespace
}  // namespace p2p
