// Tests of the console's input reader on its own: filling, looking, consuming and giving back,
// over a table of sources whose stream buffers hand their text out in different ways.
#include "input_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ios>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace p2p {
namespace {

// Hands its text out one byte at a time, as an unbuffered device would: its get area is the one
// byte, so in_avail() counts nothing more and the reader takes one byte a batch. Every byte
// handed out can be put back.
class OneByteAtATime : public std::streambuf {
public:
    explicit OneByteAtATime(std::string text) : text_(std::move(text)) {}

protected:
    int_type underflow() override {
        const std::size_t at = gptr() == nullptr ? 0 : static_cast<std::size_t>(gptr() - base());
        if (at == text_.size()) {
            return traits_type::eof();
        }
        setg(base(), base() + at, base() + at + 1);
        return traits_type::to_int_type(*gptr());
    }

private:
    char* base() { return text_.data(); }
    std::string text_;
};

// A buffer whose in_avail() counts more than it holds: like a device that says how much it has
// ready, it counts the whole rest of its text while holding one byte of it. So the reader takes
// everything in one batch, and only the last byte can be put back: the rest is lost.
class CountsMoreThanItHolds : public std::streambuf {
public:
    explicit CountsMoreThanItHolds(std::string text) : text_(std::move(text)) {}

protected:
    int_type underflow() override {
        const std::size_t at = gptr() == nullptr ? 0 : static_cast<std::size_t>(gptr() - base());
        if (at == text_.size()) {
            return traits_type::eof();
        }
        setg(base() + at, base() + at, base() + at + 1);
        return traits_type::to_int_type(*gptr());
    }
    std::streamsize showmanyc() override {
        const auto held = egptr() == nullptr ? 0 : static_cast<std::size_t>(egptr() - base());
        return static_cast<std::streamsize>(text_.size() - held);
    }

private:
    char* base() { return text_.data(); }
    std::string text_;
};

struct Source {
    const char* name;
    std::function<std::unique_ptr<std::streambuf>(std::string)> make;
    bool givesEverythingBack;
};

const std::vector<Source>& sources() {
    static const std::vector<Source> table = {
        {"one byte at a time",
         [](std::string text) { return std::make_unique<OneByteAtATime>(std::move(text)); }, true},
        {"a string buffer",
         [](std::string text) { return std::make_unique<std::stringbuf>(std::move(text)); }, true},
        {"a buffer whose in_avail counts more than it holds",
         [](std::string text) { return std::make_unique<CountsMoreThanItHolds>(std::move(text)); },
         false},
    };
    return table;
}

// Everything the source still gives.
std::string rest(std::streambuf& buffer) {
    std::string text;
    for (int c = buffer.sbumpc(); c != InputReader::kEnd; c = buffer.sbumpc()) {
        text += static_cast<char>(c);
    }
    return text;
}

// Every non-blank byte comes out of next(), in order, the blanks of the classic locale skipped
// and no other byte; then the end, for good.
TEST(InputReader, NextSkipsBlanksOnly) {
    std::string text = " \t1\n2\v\f\r+ e";
    for (int byte = 0; byte < 256; ++byte) {
        text += static_cast<char>(byte);
    }
    std::string nonBlank;
    for (const char c : text) {
        if (std::string_view("\t\n\v\f\r ").find(c) == std::string_view::npos) {
            nonBlank += c;
        }
    }
    for (const Source& source : sources()) {
        const auto buffer = source.make(text);
        std::istream in(buffer.get());
        InputReader reader(in);
        std::string got;
        for (int c = reader.next(); c != InputReader::kEnd; c = reader.next()) {
            ASSERT_TRUE(c >= 0 && c <= 255) << source.name;
            got += static_cast<char>(c);
        }
        EXPECT_EQ(got, nonBlank) << source.name;
        EXPECT_EQ(reader.next(), InputReader::kEnd) << source.name;
        EXPECT_TRUE(reader.pending().empty()) << source.name;
    }
}

// Looking at what is pending and consuming part of it reads every byte once, in order, however
// the source batches them; pending() is empty only at the end.
TEST(InputReader, PendingAndSkipReadEveryByteInOrder) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "12+3*e\n y "[i % 10];
    }
    for (const Source& source : sources()) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{100'000}}) {
            const auto buffer = source.make(text);
            std::istream in(buffer.get());
            InputReader reader(in);
            std::string got;
            for (std::string_view pending = reader.pending(); !pending.empty();
                 pending = reader.pending()) {
                const std::size_t count = std::min(piece, pending.size());
                got += pending.substr(0, count);
                reader.skip(count);
            }
            EXPECT_EQ(got, text) << source.name << ", pieces of " << piece;
            EXPECT_EQ(reader.next(), InputReader::kEnd) << source.name;
        }
    }
}

// What the reader does, from a fresh start, before it gives back what it took and did not read.
struct Consuming {
    const char* name;
    std::string text;
    std::function<void(InputReader&)> consume;
    std::string unread;  // what the source holds for its next reader afterwards
};

void readNext(InputReader& reader, int times) {
    for (int i = 0; i < times; ++i) {
        reader.next();
    }
}

const std::vector<Consuming>& consumings() {
    static const std::vector<Consuming> table = {
        {"nothing", "12+e\nn\n", [](InputReader&) {}, "12+e\nn\n"},
        {"a session's characters, up to its answer", "12+e\nn\nREST\n",
         [](InputReader& reader) { readNext(reader, 5); }, "\nREST\n"},
        {"a failed line dropped, then the answer", "1x2 junk\ny rest",
         [](InputReader& reader) {
             readNext(reader, 2);
             reader.dropLine();
             EXPECT_EQ(reader.next(), 'y');
         },
         " rest"},
        {"a line dropped at the end of input", "1x2",
         [](InputReader& reader) {
             reader.dropLine();
             EXPECT_EQ(reader.next(), InputReader::kEnd);
         },
         ""},
        {"part of what is pending", "12345678",
         [](InputReader& reader) {
             EXPECT_EQ(reader.pending().substr(0, 1), "1");
             reader.skip(1);
             EXPECT_EQ(reader.pending().substr(0, 1), "2");
             reader.skip(1);
         },
         "345678"},
        {"up to the end", "12+e  \n", [](InputReader& reader) { readNext(reader, 5); }, ""},
        {"past a long run", std::string(100'000, '7') + "e n" + std::string(70'000, '8'),
         [](InputReader& reader) {
             for (std::string_view p = reader.pending(); p.front() == '7'; p = reader.pending()) {
                 reader.skip(static_cast<std::size_t>(
                     std::find_if(p.begin(), p.end(), [](char c) { return c != '7'; }) -
                     p.begin()));
             }
             readNext(reader, 2);
         },
         std::string(70'000, '8')},
    };
    return table;
}

// Giving back puts what was taken and not read back into the source, which then holds exactly
// what the reader did not read; a source that cannot take it all back holds the end of it.
TEST(InputReader, GivesBackWhatItTookAndDidNotRead) {
    for (const Source& source : sources()) {
        for (const Consuming& c : consumings()) {
            const auto buffer = source.make(c.text);
            std::istream in(buffer.get());
            InputReader reader(in);
            c.consume(reader);
            reader.giveBack();
            const std::string unread = rest(*buffer);
            if (source.givesEverythingBack) {
                EXPECT_EQ(unread, c.unread) << source.name << ", " << c.name;
            } else {
                EXPECT_TRUE(c.unread.ends_with(unread)) << source.name << ", " << c.name;
            }
        }
    }
}

// A reader over a stream that has already failed or ended reads nothing from its buffer.
TEST(InputReader, AStreamNotGoodIsNotRead) {
    for (const Source& source : sources()) {
        for (const std::ios::iostate state : {std::ios::eofbit, std::ios::failbit}) {
            const auto buffer = source.make("12+e\nn\n");
            std::istream in(buffer.get());
            in.setstate(state);
            InputReader reader(in);
            EXPECT_EQ(reader.next(), InputReader::kEnd) << source.name;
            EXPECT_TRUE(reader.pending().empty()) << source.name;
            reader.dropLine();
            reader.giveBack();
            EXPECT_EQ(rest(*buffer), "12+e\nn\n") << source.name;
        }
    }
}

// Each batch waits for one byte only, then takes what the buffer says it holds: from a source
// of one byte at a time, the reader takes no more than it reads.
TEST(InputReader, TakesNoMoreThanABytePastWhatTheBufferHolds) {
    OneByteAtATime source("12+e\nn\nREST");
    std::istream in(&source);
    InputReader reader(in);
    EXPECT_EQ(reader.next(), '1');
    EXPECT_EQ(rest(source), "2+e\nn\nREST");
}

}  // namespace
}  // namespace p2p
