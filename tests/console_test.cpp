// In-process tests of the console session: the spoken examples, a failing output stream, and a
// property test over random expressions.
#include "console.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace p2p {
namespace {

const std::string kPrompt =
    "Input the Express(\xCA\xE4\xC8\xEB 'e'\xB1\xEA\xCA\xB6\xBD\xE1\xCA\xF8):";
const std::string kAgain = "Try again?(y/n)\n";

struct Session {
    std::string output;
    int status;
};

Session run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    const int status = runConsole(in, out);
    return {out.str(), status};
}

struct ConsoleCase {
    const char* name;
    std::string input;
    std::string output;  // after the prompt
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ConsoleCase& row, std::ostream* os) {
    *os << row.name;
}

class Console : public testing::TestWithParam<ConsoleCase> {};

TEST_P(Console, WritesThePromptOnceThenEachAttempt) {
    const Session session = run(GetParam().input);
    EXPECT_EQ(session.output, kPrompt + GetParam().output);
    EXPECT_EQ(session.status, kExitSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Console,
    testing::Values(ConsoleCase{"Expression", "12+3*e\nn\n", "*+123\n" + kAgain},
                    ConsoleCase{"LoneDigitGetsAnEmptyLine", "5e\nn\n", "5\n\n" + kAgain},
                    ConsoleCase{"ErrorDropsTheRestOfTheLine", "1x2+e\n12+e\nn\n",
                                "Unknow Character!\n" + kAgain},
                    ConsoleCase{"AnswersOnTheExpressionLine", "12+e y 34*e n",
                                "+12\n" + kAgain + "*34\n" + kAgain},
                    ConsoleCase{
                        "YesEndsTheNextExpressionAtOnce", "12+e\nyes 34*e\ny\n12-e\nn\n",
                        "+12\n" + kAgain + "Syntactic Error!\n" + kAgain + "-12\n" + kAgain},
                    ConsoleCase{"AbandonedOperandsNeverJoinTheNextExpression", "1+\ny\n2+e\nn\n",
                                "Syntactic Error!\n" + kAgain + "Syntactic Error!\n" + kAgain},
                    ConsoleCase{"EndOfInputEndsTheExpression", "12+", "+12\n" + kAgain},
                    ConsoleCase{"EmptyInput", "", "Syntactic Error!\n" + kAgain}),
    [](const testing::TestParamInfo<ConsoleCase>& row) { return std::string(row.param.name); });

// Takes `room` bytes, then fails every write, like a full device.
class FullDevice : public std::streambuf {
public:
    explicit FullDevice(std::size_t room) : room_(room) {}
    std::string written;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()) || written.size() >= room_) {
            return traits_type::eof();
        }
        written.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t room_;
};

TEST(ConsoleTest, StopsReadingWhenOutputCannotBeWritten) {
    std::string endless;
    for (int i = 0; i < 1000; ++i) {
        endless += "12+e y ";
    }
    for (const std::size_t room : {0U, 10U, 36U, 40U, 60U}) {
        std::istringstream in(endless);
        FullDevice device(room);
        std::ostream out(&device);
        EXPECT_EQ(runConsole(in, out), kExitOutputFailed) << "room " << room;
        EXPECT_LT(in.tellg(), 20) << "room " << room;
    }
}

TEST(ConsoleTest, InputStreamAlreadyAtItsEndReadsNothing) {
    std::istringstream in("12+e\nn\n");
    in.setstate(std::ios::eofbit);
    std::ostringstream out;
    EXPECT_EQ(runConsole(in, out), kExitSuccess);
    EXPECT_EQ(out.str(), kPrompt + "Syntactic Error!\n" + kAgain);
}

// A random valid postfix expression of `operands` digits, with random blanks between tokens,
// and its prefix form computed independently with strings.
struct Random {
    std::string postfix;
    std::string prefix;
};

Random randomExpression(std::mt19937& random, int operands) {
    const std::string blanks = " \t\n\v\f\r";
    std::vector<std::string> forms;
    Random result;
    int pushed = 0;
    while (pushed < operands || forms.size() > 1) {
        const bool pushDigit = forms.size() < 2 || (pushed < operands && random() % 2 == 0);
        char token = 0;
        if (pushDigit) {
            token = static_cast<char>('0' + random() % 10);
            forms.emplace_back(1, token);
            ++pushed;
        } else {
            token = "+-*/"[random() % 4];
            std::string right = std::move(forms.back());
            forms.pop_back();
            forms.back() = token + forms.back() + right;
        }
        result.postfix += token;
        while (random() % 4 == 0) {
            result.postfix += blanks[random() % blanks.size()];
        }
    }
    result.prefix = forms.back();
    return result;
}

TEST(ConsoleProperty, RandomExpressionsComeBackInPrefixForm) {
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U}) {
        std::mt19937 random(seed);
        std::string input;
        std::string expected = kPrompt;
        for (int i = 0; i < 200; ++i) {
            if (i > 0) {
                input += random() % 2 == 0 ? "\ny\n" : " Y ";
            }
            const Random expression = randomExpression(random, 1 + static_cast<int>(random() % 60));
            input += expression.postfix + "e";
            expected += expression.prefix + (expression.prefix.size() == 1 ? "\n\n" : "\n");
            expected += kAgain;
        }
        input += "\nn\n";
        const Session session = run(input);
        EXPECT_EQ(session.output, expected) << "seed " << seed;
        EXPECT_EQ(session.status, kExitSuccess);
    }
}

}  // namespace
}  // namespace p2p
