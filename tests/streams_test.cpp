// Tests of the standard streams over a stand-in for the system: interrupted calls, descriptors
// that are not ready, short reads and writes, failures and their reasons, the order of what is
// written, and the bytes read and not taken given back to a descriptor that has an offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <ios>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "standard_streams.h"
#include "test_support.h"

namespace p2p {
namespace {

// What one call of the stand-in does: fail with `error`, or move at most `most` bytes.
struct Call {
    int error = 0;
    std::size_t most = std::numeric_limits<std::size_t>::max();
};

constexpr Call kInterrupted{EINTR};
constexpr Call kNotReady{EAGAIN};
constexpr Call kReady{};

Call atMost(std::size_t bytes) {
    return {0, bytes};
}

// The waits a stream made: each one's descriptor, and whether it waited to write.
using Waits = std::vector<std::pair<int, bool>>;

// The system as the tests give it: reads take from `input`, writes add to `output`, each call
// doing what the next of its scripted calls says, and everything as asked once the script is
// done. With `seekable`, the input is a file whose offset is where reading stands.
class FakeSystem final : public SystemCalls {
public:
    std::string input;
    std::size_t offset = 0;  // of the next byte of `input` a read returns
    bool seekable = true;
    bool textMode = false;
    bool sawEnd = false;  // in text mode, a read has met 0x1A
    std::deque<Call> reads, writes, waits;

    std::string output;
    Waits waited;  // each wait's descriptor, and whether for writing
    int readCalls = 0;
    int writeCalls = 0;

    // In text mode, as the C runtime reads on Windows: CR LF arrives as LF, and 0x1A ends the
    // input, for good. The read that meets 0x1A leaves the offset where the file's bytes that it
    // asked for end, past the 0x1A.
    std::ptrdiff_t read(int fd, char* data, std::size_t size) override {
        EXPECT_EQ(fd, 0);
        ++readCalls;
        const Call call = next(reads);
        if (call.error != 0) {
            errno = call.error;
            return -1;
        }
        const std::size_t most = std::min(size, call.most);
        const std::size_t start = offset;
        std::size_t count = 0;
        while (count < most && offset < input.size() && !(textMode && sawEnd)) {
            if (textMode && input[offset] == '\x1a') {
                sawEnd = true;
                offset = std::min(input.size(), start + most);
            } else if (textMode && input.compare(offset, 2, "\r\n") == 0) {
                data[count++] = '\n';
                offset += 2;
            } else {
                data[count++] = input[offset++];
            }
        }
        return static_cast<std::ptrdiff_t>(count);
    }

    std::ptrdiff_t readRaw(int fd, char* data, std::size_t size) override {
        EXPECT_EQ(fd, 0);
        const std::size_t count = std::min({size, std::size_t{1000}, input.size() - offset});
        std::copy_n(input.data() + offset, count, data);
        offset += count;
        return static_cast<std::ptrdiff_t>(count);
    }

    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        EXPECT_EQ(fd, 1);
        ++writeCalls;
        const Call call = next(writes);
        if (call.error != 0) {
            errno = call.error;
            return -1;
        }
        const std::size_t count = std::min(size, call.most);
        output.append(data, count);
        return static_cast<std::ptrdiff_t>(count);
    }

    int wait(int fd, bool writing) override {
        waited.emplace_back(fd, writing);
        const Call call = next(waits);
        if (call.error != 0) {
            errno = call.error;
            return -1;
        }
        return 0;
    }

    std::int64_t seek(int fd, std::int64_t distance) override {
        EXPECT_EQ(fd, 0);
        const auto to = static_cast<std::int64_t>(offset) + distance;
        if (!seekable || to < 0) {
            errno = seekable ? EINVAL : ESPIPE;
            return -1;
        }
        offset = static_cast<std::size_t>(to);
        return to;
    }

private:
    static Call next(std::deque<Call>& script) {
        if (script.empty()) {
            return {};
        }
        const Call call = script.front();
        script.pop_front();
        return call;
    }
};

// Everything a stream buffer gives until its end.
std::string readAll(std::streambuf& buffer) {
    std::string text;
    for (int c = buffer.sbumpc(); c != std::char_traits<char>::eof(); c = buffer.sbumpc()) {
        text += static_cast<char>(c);
    }
    return text;
}

// A text of `size` bytes that shows where any part of it came from.
std::string numbered(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += std::to_string(i) + ' ';
    }
    text.resize(size);
    return text;
}

struct ReadCase {
    const char* name;
    std::vector<Call> reads;
    std::vector<Call> waits;
    std::size_t waitsExpected;  // each for reading standard input
};

// Interruptions are tried again, a descriptor that is not ready is waited for, and short reads
// are read on: every byte arrives, in order, once.
TEST(StandardInputTest, ReadsOnThroughInterruptionsNotReadyAndShortReads) {
    const std::vector<ReadCase> cases = {
        {"interrupted, twice", {kInterrupted, kInterrupted}, {}, 0},
        {"not ready", {kNotReady}, {}, 1},
        {"not ready, the wait interrupted", {kNotReady}, {kInterrupted, kInterrupted}, 3},
        {"not ready between short reads", {atMost(3), kNotReady, atMost(1), kNotReady}, {}, 2},
        {"short reads", {atMost(1), atMost(2), atMost(5), atMost(1)}, {}, 0},
        {"interrupted, then not ready", {kInterrupted, kNotReady, kInterrupted}, {}, 1},
    };
    for (const ReadCase& c : cases) {
        FakeSystem system;
        system.input = "12+3*e\ny\n45-e\nn\n";
        system.reads.assign(c.reads.begin(), c.reads.end());
        system.waits.assign(c.waits.begin(), c.waits.end());
        StandardInput input(system);
        EXPECT_EQ(readAll(input), system.input) << c.name;
        EXPECT_EQ(system.waited, Waits(c.waitsExpected, {0, false})) << c.name;
    }
}

// A failed read is no end of input: it throws with the system's reason, which a wait that fails
// leaves as the read's own.
TEST(StandardInputTest, AFailedReadThrowsItsReason) {
    const struct {
        const char* name;
        std::vector<Call> reads;
        std::vector<Call> waits;
        int reason;
    } cases[] = {
        {"an input/output error", {atMost(4), {EIO}}, {}, EIO},
        {"a directory", {{EISDIR}}, {}, EISDIR},
        {"not ready, and the wait fails", {kNotReady}, {kInterrupted, {EBADF}}, EAGAIN},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.input = "12+3*e\n";
        system.reads.assign(c.reads.begin(), c.reads.end());
        system.waits.assign(c.waits.begin(), c.waits.end());
        StandardInput input(system);
        std::string got;
        try {
            for (int ch = input.sbumpc(); ch != std::char_traits<char>::eof();
                 ch = input.sbumpc()) {
                got += static_cast<char>(ch);
            }
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const std::ios_base::failure& failure) {
            EXPECT_EQ(failure.code(), std::error_code(c.reason, std::generic_category())) << c.name;
        }
        EXPECT_EQ(got, system.input.substr(0, got.size())) << c.name;
    }
}

// Reading stops where a file's bytes were taken: what was read from the descriptor and not
// taken goes back, so the next reader of the file starts after the last byte taken. A pipe or a
// terminal has no offset: the bytes stay in the buffer, and reading on still finds them.
TEST(StandardInputTest, SyncGivesBackWhatWasNotTaken) {
    for (const bool seekable : {true, false}) {
        FakeSystem system;
        system.input = "12+e\nn\nREST\n" + numbered(100'000);
        system.seekable = seekable;
        StandardInput input(system);
        std::string taken;
        for (int i = 0; i < 6; ++i) {
            taken += static_cast<char>(input.sbumpc());
        }
        EXPECT_EQ(taken, "12+e\nn");
        EXPECT_EQ(system.offset, StandardInput::kBufferBytes);
        EXPECT_EQ(input.pubsync(), 0);
        EXPECT_EQ(system.offset, seekable ? 6 : StandardInput::kBufferBytes) << seekable;
        EXPECT_EQ(readAll(input), system.input.substr(6)) << seekable;
        EXPECT_EQ(input.pubsync(), 0);  // nothing more to give back
    }
}

// A whole session over standard input with short reads leaves the file's offset just after the
// answer that ended it, and the rest of the file is the next reader's, whichever read stopped
// where. In text mode, as on Windows, the offset is found among the file's own bytes, where a
// CR LF was read as one byte and 0x1A ended the input.
TEST(StandardInputTest, ASessionLeavesTheRestOfAFileForTheNextReader) {
    const struct {
        const char* name;
        std::string session;  // the bytes the session reads, up to its last answer
        std::string rest;
    } cases[] = {
        {"line feeds", "12+e\ny\n1x2 junk\ny 5e Y 34*e\nn", "\nREST\n" + numbered(70'000)},
        {"CR LF", "12+e\r\ny\r\n1x2 junk\r\ny 5e Y 34*e\r\nn", "\r\nREST\r\n"},
        {"CRs alone and CR CR LF", "1\r2+e\r\r\ny\r\r3 4*e\rn", "\r\r\nREST\r"},
        {"0x1A after the answer", "12+e\r\nn", "\r\nREST\x1aMORE\r\n"},
        // In text mode the 0x1A ends the input; elsewhere it is the answer.
        {"0x1A ending the input", "12+e\r\n\x1a", "REST\r\n"},
        {"0x1A ending the input after 64 KiB", numbered(70'000) + "e\r\n\x1a",
         "REST\x1a" + numbered(70'000)},
        {"CR LF across 64 KiB", numbered(100'000) + "\r\n\r\n" + "y12-e\r\n" + "n",
         std::string(70'000, '\r') + "\n" + std::string(70'000, '\n')},
        {"nothing left", "12+e\r\nn", ""},
    };
    for (const auto& c : cases) {
        for (const bool textMode : {false, true}) {
            for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
                FakeSystem system;
                system.input = c.session + c.rest;
                system.textMode = textMode;
                for (int i = 0; i < 100; ++i) {
                    system.reads.push_back(atMost(most));
                }
                StandardInput input(system, textMode);
                std::istream in(&input);
                std::ostringstream out;
                EXPECT_EQ(runConsole(in, out), test::kStatusSuccess);
                input.pubsync();
                EXPECT_EQ(system.offset, c.session.size())
                    << c.name << (textMode ? ", text mode" : "") << ", reads of at most " << most;
            }
        }
    }
}

// In text mode, a file that begins with 0x1A is an input that ends at once: the offset is left
// just after that one byte, the read that met it having read on as far as it asked for.
TEST(StandardInputTest, InTextModeAnInputEndedAtOnceLeavesTheOffsetAfterThe0x1A) {
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        FakeSystem system;
        system.input =
            "\x1a\x1a"
            "12+e\r\nn";
        system.textMode = true;
        system.reads.push_back(atMost(most));
        StandardInput input(system, true);
        std::istream in(&input);
        std::ostringstream out;
        EXPECT_EQ(runConsole(in, out), test::kStatusSuccess);
        input.pubsync();
        EXPECT_EQ(system.offset, 1) << "reads of at most " << most;
        input.pubsync();
        EXPECT_EQ(system.offset, 1) << "a second sync, reads of at most " << most;
    }
}

struct WriteCase {
    const char* name;
    std::vector<Call> writes;
    std::vector<Call> waits;
    std::size_t waitsExpected;  // each for writing standard output
};

// Interruptions are tried again, a descriptor that is not ready is waited for, and a short write
// goes on with the rest: what is written arrives whole, in order, with no error.
TEST(StandardOutputTest, WritesOnThroughInterruptionsNotReadyAndShortWrites) {
    const std::vector<WriteCase> cases = {
        {"interrupted, twice", {kInterrupted, kInterrupted}, {}, 0},
        {"not ready", {kNotReady}, {}, 1},
        {"not ready, the wait interrupted", {kNotReady}, {kInterrupted}, 2},
        {"short writes", {atMost(1), atMost(3), atMost(1000), atMost(1)}, {}, 0},
        {"not ready between short writes", {atMost(5), kNotReady, atMost(2), kNotReady}, {}, 2},
        {"interrupted, then not ready", {kInterrupted, kNotReady, kReady, kInterrupted}, {}, 1},
    };
    const std::string line = "*+123\nTry again?(y/n)\n";
    const std::string large = numbered(3 * StandardOutput::kBufferBytes / 2);
    for (const WriteCase& c : cases) {
        FakeSystem system;
        system.writes.assign(c.writes.begin(), c.writes.end());
        system.waits.assign(c.waits.begin(), c.waits.end());
        {
            StandardOutput output(system);
            std::ostream out(&output);
            out << line << std::flush << large << line << std::flush;
            EXPECT_TRUE(out.good()) << c.name;
            EXPECT_FALSE(output.error()) << c.name;
        }
        EXPECT_TRUE(system.output == line + large + line)
            << c.name << ": " << system.output.size() << " bytes written";
        EXPECT_EQ(system.waited, Waits(c.waitsExpected, {1, true})) << c.name;
    }
}

// A write that fails keeps its reason, and nothing after it is written: not the rest of that
// text, nor anything later.
TEST(StandardOutputTest, AFailedWriteKeepsItsReasonAndWritesNothingMore) {
    const struct {
        const char* name;
        std::vector<Call> writes;
        std::vector<Call> waits;
        std::errc reason;
        std::size_t written;
    } cases[] = {
        {"a full device", {atMost(4), {ENOSPC}}, {}, std::errc::no_space_on_device, 4},
        {"a reader gone", {{EPIPE}}, {}, std::errc::broken_pipe, 0},
        {"nothing written", {atMost(0)}, {}, std::errc::io_error, 0},
        {"not ready, and the wait fails",
         {kNotReady},
         {{EINVAL}},
         std::errc::operation_would_block,
         0},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.writes.assign(c.writes.begin(), c.writes.end());
        system.waits.assign(c.waits.begin(), c.waits.end());
        StandardOutput output(system);
        std::ostream out(&output);
        out << "+12\nTry again?(y/n)\n" << std::flush;
        EXPECT_TRUE(out.bad()) << c.name;
        EXPECT_EQ(output.error(), std::make_error_code(c.reason)) << c.name;
        const int calls = system.writeCalls;
        out.clear();
        out << "more" << std::flush << numbered(100'000);
        EXPECT_EQ(system.writeCalls, calls) << c.name;
        EXPECT_EQ(system.output, std::string("+12\nTry again?(y/n)\n").substr(0, c.written))
            << c.name;
    }
}

// A text larger than the buffer's room is written after what the buffer holds, never before it: a
// result of 64 to 128 KiB after the bytes of a prompt, and texts around the buffer's size after
// a buffer that is nearly full.
TEST(StandardOutputTest, ALargeTextIsWrittenAfterWhatTheBufferHolds) {
    const std::size_t room = StandardOutput::kBufferBytes;
    const struct {
        std::size_t held;
        std::size_t text;
    } cases[] = {{36, 64 << 10}, {36, (64 << 10) + 1}, {36, 100'000},    {36, (128 << 10) - 1},
                 {1, room},      {room - 1, 2},        {room - 10, 100}, {room / 2, room},
                 {0, 3 * room}};
    for (const auto& c : cases) {
        const std::string held(c.held, 'p');
        const std::string text = numbered(c.text);
        FakeSystem system;
        {
            StandardOutput output(system);
            std::ostream out(&output);
            out.write(held.data(), static_cast<std::streamsize>(held.size()));
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out << "\nTry again?(y/n)\n";
        }
        EXPECT_TRUE(system.output == held + text + "\nTry again?(y/n)\n")
            << c.held << " bytes held, then a text of " << c.text;
    }
}

}  // namespace
}  // namespace p2p
