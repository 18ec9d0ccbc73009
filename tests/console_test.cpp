// In-process tests of the console session: the session table of tests/data/sessions.tsv, a
// failing output stream, and a property test over random expressions.
#include "console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <ios>
#include <limits>
#include <new>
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

// One line of the session table, decoded. A line that cannot be read becomes a row whose
// `problem` says why, so that it fails as a test of its own.
struct SessionRow {
    std::string name;  // the table's name in CamelCase, as test names allow
    std::string input;
    std::string output;  // after the prompt
    std::string problem;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const SessionRow& row, std::ostream* os) {
    *os << row.name;
}

SessionRow sessionRow(const test::TableRow& row) {
    return {row.name, row.fields[0], row.fields[1], row.problem};
}

// Every case of the table, as its rows are read: name, input, output.
std::vector<SessionRow> readSessionTable() {
    std::vector<SessionRow> rows;
    for (const test::TableRow& row : test::readTable(P2P_SESSIONS_TSV, 3)) {
        rows.push_back(sessionRow(row));
    }
    return rows;
}

class Console : public testing::TestWithParam<SessionRow> {};

// runConsole, and no node of its converter left alive once it ends with a status: every result
// is freed once written, whatever was shown and wherever the session stopped.
int runChecked(std::istream& in, std::ostream& out, const Display& display = {}, Views views = {}) {
    std::size_t liveNodes = std::numeric_limits<std::size_t>::max();  // unless the session sets it
    const int status = runConsole(in, out, display, views, &liveNodes);
    EXPECT_EQ(liveNodes, 0U) << "nodes left alive when the session ended";
    return status;
}

TEST_P(Console, WritesThePromptOnceThenEachAttempt) {
    const SessionRow& row = GetParam();
    ASSERT_EQ(row.problem, "");
    const test::Session session = test::runSession(row.input);
    EXPECT_EQ(session.output, std::string(test::kPrompt) + row.output);
    EXPECT_EQ(session.status, test::kStatusSuccess);
    EXPECT_EQ(session.liveNodes, 0U);
}

// The session after the prompt without its step lines: each line that shows a step, two spaces
// and then the character, and the line that says the steps stop. `problem` names a step line whose
// character is not a visible one.
struct StepsTakenOut {
    std::string output;
    std::string problem;
};

StepsTakenOut withoutSteps(std::string_view output) {
    StepsTakenOut result;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size() - 1) + 1;
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end);
        if (line.starts_with("  ")) {
            const auto shown = static_cast<unsigned char>(line.size() > 2 ? line[2] : ' ');
            if (shown <= 0x20 || shown >= 0x7F) {
                result.problem = "a step shows no visible character: " + std::string(line);
            }
        } else if (!line.starts_with("(the steps stop here")) {
            result.output += line;
        }
    }
    return result;
}

// With the steps shown, a session reads exactly as without them: the same results and messages
// between the step lines, the same status, and the input read as far.
TEST_P(Console, ReadsTheSameShowingSteps) {
    const SessionRow& row = GetParam();
    ASSERT_EQ(row.problem, "");
    const test::Session plain = test::runSession(row.input);
    const test::Session shown = test::runSession(row.input, {.steps = true});
    ASSERT_TRUE(shown.output.starts_with(test::kPrompt));
    const StepsTakenOut rest =
        withoutSteps(std::string_view(shown.output).substr(test::kPrompt.size()));
    EXPECT_EQ(rest.output, row.output);
    EXPECT_EQ(rest.problem, "");
    EXPECT_EQ(shown.status, plain.status);
    EXPECT_EQ(shown.inputTaken, plain.inputTaken);
    EXPECT_EQ(shown.liveNodes, 0U);
}

INSTANTIATE_TEST_SUITE_P(Sessions, Console, testing::ValuesIn(readSessionTable()),
                         [](const testing::TestParamInfo<SessionRow>& row) {
                             return row.param.name;
                         });

// The table reader itself: every escape, and the malformed ones it must refuse.
TEST(SessionTable, DecodesEveryEscapeAndRefusesOthers) {
    std::string bytes;
    EXPECT_TRUE(test::unescape(R"(a\n\r\t\v\f\\\x00\xCa\x7fz)", bytes));
    EXPECT_EQ(bytes, std::string("a\n\r\t\v\f\\\0\xCA\x7Fz", 11));
    for (const std::string_view bad : {R"(\)", R"(\q)", R"(\x4)", R"(\xg0)", R"(1\N)"}) {
        std::string ignored;
        EXPECT_FALSE(test::unescape(bad, ignored)) << bad;
    }
    const SessionRow row =
        sessionRow(test::parseTableRow("byte 0x80 is unknown\t\\x80\tUnknow!", 3, 7, "t.tsv"));
    EXPECT_EQ(row.problem, "");
    EXPECT_EQ(row.name, "Byte0x80IsUnknown");
    EXPECT_EQ(row.input, "\x80");
    EXPECT_EQ(row.output, "Unknow!");
    EXPECT_EQ(test::parseTableRow("two fields\tonly", 3, 9, "t.tsv").problem,
              "t.tsv line 9: not 3 tab-separated fields");
    EXPECT_EQ(test::parseTableRow("a\t\\q\tb", 3, 4, "t.tsv").problem, "t.tsv line 4: bad escape");
}

// Hands out its text one byte at a time and counts the bytes taken.
class CountingSource : public std::streambuf {
public:
    explicit CountingSource(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] std::size_t taken() const { return taken_; }

protected:
    int_type underflow() override {
        return taken_ < text_.size() ? traits_type::to_int_type(text_[taken_]) : traits_type::eof();
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++taken_;
        }
        return c;
    }

private:
    std::string text_;
    std::size_t taken_ = 0;
};

// How much of a session reached a device before it filled, and how much input had been read.
struct LostOutput {
    std::size_t room;
    std::size_t taken;
};

// Runs `input` against a device with room for `room` bytes, for each case: the session must end
// as a failed write, having read exactly `taken` bytes and written the start of `session`.
void expectStopsWhereOutputIsLost(const std::string& input, const std::string& session,
                                  std::initializer_list<LostOutput> cases) {
    for (const LostOutput c : cases) {
        CountingSource source(input);
        std::istream in(&source);
        test::FullDevice device(c.room);
        std::ostream out(&device);
        EXPECT_EQ(runChecked(in, out), test::kStatusOutputFailed) << "room " << c.room;
        EXPECT_EQ(source.taken(), c.taken) << "room " << c.room;
        EXPECT_EQ(device.written, session.substr(0, c.room)) << "room " << c.room;
    }
    // The same from a stream buffer that holds the whole input, which the console takes in
    // batches: what it took and did not read goes back.
    for (const LostOutput c : cases) {
        std::istringstream in(input);
        test::FullDevice device(c.room);
        std::ostream out(&device);
        EXPECT_EQ(runChecked(in, out), test::kStatusOutputFailed) << "room " << c.room;
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(c.taken)) << "room " << c.room;
        EXPECT_EQ(device.written, session.substr(0, c.room)) << "room " << c.room;
    }
}

// Keeps every byte written, each with how much of `source` had been taken when it was written.
class RecordingDevice : public std::streambuf {
public:
    explicit RecordingDevice(const CountingSource& source) : source_(source) {}
    std::string written;
    std::vector<std::size_t> takenAt;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            written.push_back(traits_type::to_char_type(c));
            takenAt.push_back(source_.taken());
        }
        return traits_type::not_eof(c);
    }

private:
    const CountingSource& source_;
};

// Whatever is shown besides the results, the first write that fails ends the session: it has
// read no more than when that byte was due, and what reached the device is the start of the
// whole session. A whole session is recorded first, with the input taken at each byte written;
// then the device fills at each byte written after more input was taken, and beside it.
TEST(ConsoleTest, StopsReadingAtTheFirstLostByteWhateverIsShown) {
    std::string input = "12+3*e y 1x2+e\ny 5e Y 1+e\ny 1";
    for (int i = 0; i < 60; ++i) {
        input += "2+";  // past the steps' and the drawing's limits
    }
    input += "e y 12e\nn\n";
    for (const Views views :
         {Views{}, Views{.tree = true}, Views{.steps = true}, Views{.tree = true, .steps = true}}) {
        const std::string name =
            std::string(views.tree ? "tree " : "") + (views.steps ? "steps" : "");
        CountingSource source(input);
        std::istream in(&source);
        RecordingDevice whole(source);
        std::ostream out(&whole);
        ASSERT_EQ(runChecked(in, out, {}, views), test::kStatusSuccess) << name;
        std::vector<std::size_t> rooms;
        for (std::size_t at = 0; at < whole.written.size(); ++at) {
            if (at == 0 || whole.takenAt[at] != whole.takenAt[at - 1]) {
                for (const std::size_t room : {at - 1, at, at + 1}) {
                    if (room < whole.written.size() && (rooms.empty() || room > rooms.back())) {
                        rooms.push_back(room);
                    }
                }
            }
        }
        for (const std::size_t room : rooms) {
            CountingSource limited(input);
            std::istream limitedIn(&limited);
            test::FullDevice device(room);
            std::ostream limitedOut(&device);
            EXPECT_EQ(runChecked(limitedIn, limitedOut, {}, views), test::kStatusOutputFailed)
                << name << ", room " << room;
            EXPECT_EQ(limited.taken(), whole.takenAt[room]) << name << ", room " << room;
            EXPECT_EQ(device.written, whole.written.substr(0, room)) << name << ", room " << room;
        }
    }
}

struct RestCase {
    std::string input;
    std::string rest;  // what the session leaves unread
};

// A session reads its input no further than its last answer: the rest stays in the stream for
// whoever reads it next, though the console takes input in batches.
TEST(ConsoleTest, LeavesTheRestOfTheInputUnread) {
    const std::vector<RestCase> cases = {
        {"12+e\nn\nmore", "\nmore"},
        {"12+e y 34*e N tail", " tail"},
        {"1x2+e\nn more", " more"},  // the failed line dropped, then the answer
        {"12+e\n\n\n  y5e n", ""},   // the last answer ends the input
        {"123+*e n" + std::string(100'000, '7'), std::string(100'000, '7')},
    };
    for (const RestCase& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(runChecked(in, out), test::kStatusSuccess) << c.input.substr(0, 20);
        const std::streamoff taken =
            in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        EXPECT_TRUE(c.input.substr(static_cast<std::size_t>(taken)) == c.rest)
            << c.input.substr(0, 20);
    }
}

// Every write is flushed at once, so the session stops reading right after the attempt or the
// answer whose output was lost, and what did reach the device is the start of the full session.
TEST(ConsoleTest, StopsReadingWhenOutputCannotBeWritten) {
    std::string endless;
    std::string session(test::kPrompt);
    for (int i = 0; i < 1000; ++i) {
        endless += "12+e y ";
        session += test::attemptOutput("+12");
    }
    // Input "12+e y 12+e y ...": the prompt takes 36 bytes, "+12\n" 4, the question 16.
    expectStopsWhereOutputIsLost(endless, session,
                                 {{0, 0},      // no prompt: nothing read
                                  {10, 0},     // prompt cut short
                                  {36, 4},     // "12+e" read, its result lost
                                  {40, 4},     // its result written, the question lost
                                  {60, 11}});  // " y 12+e" read, its question lost
}

// After an error, the rest of the failed line is dropped only once the message is out: a lost
// message stops the session right where the error was found.
TEST(ConsoleTest, StopsReadingWhenAnErrorMessageCannotBeWritten) {
    std::string endless;
    for (int i = 0; i < 1000; ++i) {
        endless += "1x2+e\ny\n";
    }
    const std::string unknown = std::string(test::kUnknownMessage) + "\n";
    const std::string session =
        std::string(test::kPrompt) + unknown + std::string(test::kAgain) + unknown;
    expectStopsWhereOutputIsLost(endless, session,
                                 {{36, 2},  // "1x" read, the message lost: the line stays unread
                                  {45, 2},  // the message cut short
                                  {54, 6},  // the message written, the line dropped, question lost
                                  {70, 10}});  // "y\n1x" read, the second message lost
}

struct TypedCase {
    std::vector<std::string> chunks;
    Views views;
    bool echoes;
    std::string output;  // after the prompt
};

// Where typing shows on the device, steps start a line of their own after input that left its
// line open, and only then; without the steps, or where nothing typed shows, nothing changes.
TEST(ConsoleTest, StepsStartALineAfterAnOpenLineWhereTypingShows) {
    const std::string steps12 = "  1   1\n  2   1 2\n  +   +12\n";
    const std::vector<TypedCase> cases = {
        {{"12+", "e\n", "n\n"},
         {.steps = true},
         true,
         "\n" + steps12 + "+12\n" + "Try again?(y/n)\n"},
        {{"12+e\n", "n\n"}, {.steps = true}, true, steps12 + "+12\n" + "Try again?(y/n)\n"},
        {{"1", "2", "+e y 5", "e\n", "n"},
         {.steps = true},
         true,
         "\n  1   1\n\n  2   1 2\n\n  +   +12\n+12\nTry again?(y/n)\n  5   5\n5\n\nTry "
         "again?(y/n)\n"},
        {{"12+e y 5", "e\n", "n"},
         {.steps = true},
         true,
         "\n" + steps12 + "+12\nTry again?(y/n)\n  5   5\n5\n\nTry again?(y/n)\n"},
        {{"12+", "e\n", "n\n"}, {.steps = true}, false, steps12 + "+12\nTry again?(y/n)\n"},
        {{"12+", "e\n", "n\n"}, {.tree = true}, true, "+12\n+\n+-- 1\n`-- 2\nTry again?(y/n)\n"},
    };
    for (const TypedCase& c : cases) {
        test::TypedChunks typed(c.chunks);
        std::istream in(&typed);
        std::ostringstream out;
        EXPECT_EQ(runChecked(in, out, Display{.echoesInput = c.echoes}, c.views),
                  test::kStatusSuccess);
        EXPECT_EQ(out.str(), std::string(test::kPrompt) + c.output) << c.chunks.front();
    }
}

// The prompt goes through the writer the session is handed; everything else through the stream.
TEST(ConsoleTest, WritesThePromptThroughItsWriter) {
    std::istringstream in("12+e\nn\n");
    std::ostringstream out;
    EXPECT_EQ(
        runChecked(in, out,
                   Display{.writePrompt = [](std::ostream& prompt) { prompt << "[prompt]"; }}),
        test::kStatusSuccess);
    EXPECT_EQ(out.str(), "[prompt]" + test::attemptOutput("+12"));
}

// A prompt that cannot be shown ends the session before any input is read.
TEST(ConsoleTest, StopsWhenThePromptCannotBeWritten) {
    CountingSource source("12+e\nn\n");
    std::istream in(&source);
    std::ostringstream out;
    EXPECT_EQ(
        runChecked(in, out,
                   Display{.writePrompt =
                               [](std::ostream& failed) { failed.setstate(std::ios::badbit); }}),
        test::kStatusOutputFailed);
    EXPECT_EQ(source.taken(), 0U);
    EXPECT_EQ(out.str(), "");
}

// Hands out "12", then throws what it is given instead of the next byte.
template <typename Failure>
class FailingSource : public std::streambuf {
protected:
    int_type underflow() override {
        if (given_ == 2) {
            throw Failure("read failed");
        }
        return traits_type::to_int_type("12"[given_]);
    }
    int_type uflow() override {
        const int_type c = underflow();
        ++given_;
        return c;
    }

private:
    int given_ = 0;
};

// A read error is not the end of input: what the buffer throws, its own failure or running out
// of memory, goes on up to main, and the expression being read is not converted.
TEST(ConsoleTest, AReadErrorIsNoEndOfInput) {
    FailingSource<std::ios_base::failure> failing;
    std::istream in(&failing);
    std::ostringstream out;
    EXPECT_THROW(runChecked(in, out), std::ios_base::failure);
    EXPECT_EQ(out.str(), test::kPrompt);

    struct OutOfMemory : std::bad_alloc {
        explicit OutOfMemory(const char* /*what*/) {}
    };
    FailingSource<OutOfMemory> exhausted;
    std::istream stillIn(&exhausted);
    std::ostringstream stillOut;
    EXPECT_THROW(runChecked(stillIn, stillOut), std::bad_alloc);
}

TEST(ConsoleTest, InputStreamAlreadyAtItsEndReadsNothing) {
    std::istringstream in("12+e\nn\n");
    in.setstate(std::ios::eofbit);
    std::ostringstream out;
    EXPECT_EQ(runChecked(in, out), test::kStatusSuccess);
    EXPECT_EQ(out.str(), std::string(test::kPrompt) + std::string(test::kSyntaxMessage) + "\n" +
                             std::string(test::kAgain));
}

// Many random expressions in one session, with random blanks between their tokens and both
// kinds of answer; each must come back as the reference converter's prefix form.
TEST(ConsoleProperty, RandomExpressionsComeBackInPrefixForm) {
    const std::string_view blanks = " \t\n\v\f\r";
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U}) {
        std::mt19937_64 random(seed);
        std::string input;
        std::string expected(test::kPrompt);
        for (int i = 0; i < 200; ++i) {
            if (i > 0) {
                input += random() % 2 == 0 ? "\ny\n" : " Y ";
            }
            const std::string postfix = test::randomPostfix(random, 1 + random() % 60);
            for (const char token : postfix) {
                input += token;
                while (random() % 4 == 0) {
                    input += blanks[random() % blanks.size()];
                }
            }
            input += 'e';
            expected += test::attemptOutput(test::referencePrefix(postfix).value_or("invalid"));
        }
        input += "\nn\n";
        const test::Session session = test::runSession(input);
        EXPECT_EQ(session.output, expected) << "seed " << seed;
        EXPECT_EQ(session.status, test::kStatusSuccess);
        EXPECT_EQ(session.liveNodes, 0U) << "seed " << seed;
    }
}

}  // namespace
}  // namespace p2p
