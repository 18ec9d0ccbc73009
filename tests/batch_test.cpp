// In-process tests of the filter: random lines against a model worked out from its rules, read
// from a buffer that hands its text out in pieces of any size, and output that fails part way.
#include "batch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"
#include "test_support.h"

namespace p2p {
namespace {

struct Filtered {
    std::string out;
    std::string err;
    int status;
};

// What the filter writes for `input`, from its rules alone: each line (the last needs no line
// end) with its blanks taken out is skipped when empty; otherwise it is an expression up to an
// 'e', after which nothing may stand, and fails at its first character outside the digits and
// operators, at an operator with fewer than two operands before it, or at its end when it does
// not leave exactly one operand.
Filtered modelBatch(std::string_view input) {
    constexpr std::string_view kBlanks = "\t\v\f\r ";
    Filtered run{"", "", kExitSuccess};
    std::uint64_t number = 0;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        ++number;
        std::string text;
        for (const char c : line) {
            if (kBlanks.find(c) == std::string_view::npos) {
                text += c;
            }
        }
        if (text.empty()) {
            continue;
        }
        std::string_view failure;
        std::size_t operands = 0;
        const std::size_t marker = text.find('e');
        const std::string postfix = text.substr(0, marker);
        for (const char c : postfix) {
            if (test::kDigits.find(c) != std::string_view::npos) {
                ++operands;
            } else if (test::kOperators.find(c) == std::string_view::npos) {
                failure = test::kUnknownMessage;
                break;
            } else if (operands < 2) {
                failure = test::kSyntaxMessage;
                break;
            } else {
                --operands;
            }
        }
        if (failure.empty() &&
            ((marker != std::string::npos && marker + 1 != text.size()) || operands != 1)) {
            failure = test::kSyntaxMessage;
        }
        if (failure.empty()) {
            run.out += *test::referencePrefix(postfix) + "\n";
        } else {
            run.err += "postfix2prefix: line " + std::to_string(number) + ": " +
                       std::string(failure) + "\n";
            run.status = kExitLinesFailed;
        }
    }
    return run;
}

// runBatch, and no node of its converter left alive when it returns: every converted line is
// freed once written, whatever was shown and wherever the filter stopped.
int runChecked(std::istream& in, std::ostream& out, std::ostream& err, const Display& display = {},
               Views views = {}) {
    std::size_t liveNodes = std::numeric_limits<std::size_t>::max();  // unless the filter sets it
    const int status = runBatch(in, out, err, display, views, &liveNodes);
    EXPECT_EQ(liveNodes, 0U) << "nodes left alive when the filter ended";
    return status;
}

// Hands its text out in pieces of random sizes, each piece all that in_avail() says is ready,
// as a pipe or a terminal does.
class PiecesSource : public std::streambuf {
public:
    PiecesSource(std::string text, std::uint64_t seed) : text_(std::move(text)), random_(seed) {}

protected:
    int_type underflow() override {
        if (at_ == text_.size()) {
            return traits_type::eof();
        }
        const std::size_t piece = std::min<std::size_t>(1 + random_() % 7, text_.size() - at_);
        char* begin = text_.data() + at_;
        setg(begin, begin, begin + piece);
        at_ += piece;
        return traits_type::to_int_type(*begin);
    }

private:
    std::string text_;
    std::size_t at_ = 0;
    std::mt19937_64 random_;
};

// One case of tests/data/batch.tsv: name, standard input, standard output, standard error and
// status, as the end-to-end tests run it against the built program.
class Filter : public testing::TestWithParam<test::TableRow> {};

TEST_P(Filter, WritesEachLineOrSaysItFailed) {
    const test::TableRow& row = GetParam();
    ASSERT_EQ(row.problem, "");
    std::istringstream in(row.fields[0]);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runChecked(in, out, err);
    EXPECT_EQ(out.str(), row.fields[1]);
    EXPECT_EQ(err.str(), row.fields[2]);
    EXPECT_EQ(std::to_string(status), row.fields[3]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Filter, testing::ValuesIn(test::readTable(P2P_BATCH_TSV, 5)),
                         [](const testing::TestParamInfo<test::TableRow>& row) {
                             return row.param.name;
                         });

// Random lines of digits, operators, blanks, end markers and the odd unknown byte: short ones,
// so that most are valid and every way of failing comes up.
std::string randomLines(std::mt19937_64& random, int lines) {
    constexpr std::string_view kBytes = "0123456789012345678901234567890123456789+-*/+-*/ \t\r ex";
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (random() % 3 == 0) {
            text += test::randomPostfix(random, 1 + random() % 6);  // valid, mostly
        } else {
            for (std::uint64_t length = random() % 8; length > 0; --length) {
                text += kBytes[random() % kBytes.size()];
            }
        }
        if (i + 1 < lines || random() % 2 == 0) {
            text += '\n';
        }
    }
    return text;
}

TEST(BatchTest, EveryLineAsTheModelHasItFromPiecesOfAnySize) {
    std::mt19937_64 random(27);
    for (int round = 0; round < 300; ++round) {
        const std::string input = randomLines(random, 1 + static_cast<int>(random() % 20));
        const Filtered want = modelBatch(input);
        PiecesSource source(input, random());
        std::istream in(&source);
        std::ostringstream out;
        std::ostringstream err;
        const int status = runChecked(in, out, err);
        ASSERT_EQ(out.str(), want.out) << "input " << testing::PrintToString(input);
        ASSERT_EQ(err.str(), want.err) << "input " << testing::PrintToString(input);
        ASSERT_EQ(status, want.status) << "input " << testing::PrintToString(input);
    }
}

// Where typing shows on the device, steps start a line of their own after input that left its
// line open (Ctrl+D in the middle of a line), as in a session; nowhere else.
TEST(BatchTest, StepsStartALineAfterAnOpenLineWhereTypingShows) {
    const std::string steps12 = "  1   1\n  2   1 2\n  +   +12\n";
    struct Case {
        std::vector<std::string> chunks;
        bool echoes;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"12+", "\n3"}, true, "\n" + steps12 + "+12\n\n  3   3\n3\n"},
        {{"12+\n", "3\n"}, true, steps12 + "+12\n  3   3\n3\n"},
        {{"12+", "\n3"}, false, steps12 + "+12\n  3   3\n3\n"},
    };
    for (const Case& c : cases) {
        test::TypedChunks typed(c.chunks);
        std::istream in(&typed);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runChecked(in, out, err, Display{.echoesInput = c.echoes}, Views{.steps = true}),
                  kExitSuccess);
        EXPECT_EQ(out.str(), c.output) << c.chunks.front() << (c.echoes ? ", echoed" : "");
    }
}

// Output that fails ends the filter with that failure, before it reads on or tells of a line
// that failed after it; what went out before stays as it was, and the rest of the input is
// left in the stream.
TEST(BatchTest, StopsWhereOutputFails) {
    const std::string input = "12+\n34-\n1x\n56*\n";
    for (std::size_t room = 0; room < 8; ++room) {
        std::istringstream in(input);
        test::FullDevice device(room);
        std::ostream out(&device);
        std::ostringstream err;
        EXPECT_EQ(runChecked(in, out, err), kExitStreamFailed) << "room " << room;
        EXPECT_EQ(device.written, std::string("+12\n-34\n").substr(0, room)) << "room " << room;
        EXPECT_EQ(err.str(), "") << "room " << room;
        const std::streamoff taken =
            in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        EXPECT_LT(taken, static_cast<std::streamoff>(input.size())) << "room " << room;
    }
}

}  // namespace
}  // namespace p2p
