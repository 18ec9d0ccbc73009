// The console loop. Input is taken from the stream buffer directly, in batches that never wait
// for more than one byte: it skips exactly the blanks that formatted character input skips in the
// classic locale, whatever locale is in force, and costs no sentry per character.
#include "console.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion.h"
#include "show.h"
#include "tree.h"

namespace p2p {

namespace {

// "Input the Express(" then GBK for the words "input" and "marks the end", which tell the user to
// end an expression with 'e'.
constexpr std::string_view kGbkPrompt =
    "Input the Express("
    "\xCA\xE4\xC8\xEB"
    " 'e'"
    "\xB1\xEA\xCA\xB6\xBD\xE1\xCA\xF8"
    "):";
static_assert(kGbkPrompt.size() == 36);

constexpr std::string_view kQuestion = "Try again?(y/n)";
constexpr char kEndMarker = 'e';

// Reads non-blank characters. Once the input has ended, every later read fails at once, even
// where the device could deliver more (a terminal after an end-of-file key). A read error is
// thrown by the buffer and goes on up.
//
// Bytes are taken from the stream buffer into the reader's own in batches, so that runs of them
// can be handed on whole: each batch is one byte, waited for as a read of one byte would, and
// then as many more as the buffer's in_avail() says it can give without waiting. So a terminal is
// read line by line as before. What was taken but not read goes back when the session ends, so
// the stream is left where reading stopped.
class Reader {
public:
    static constexpr int kEnd = std::char_traits<char>::eof();

    explicit Reader(std::istream& in)
        : source_(in.good() ? in.rdbuf() : nullptr), batch_(kBatchBytes) {}

    // The next byte that is not 0x09-0x0D or 0x20, as 0-255, or kEnd.
    int next() {
        for (;;) {
            if (at_ == end_ && !refill()) {
                return kEnd;
            }
            const auto c = static_cast<unsigned char>(*at_++);
            if (!isBlank(c)) {
                return c;
            }
        }
    }

    // The bytes taken in and not yet read, waiting for more when there are none: empty only at
    // the end of input. Reading them goes on at skip().
    std::string_view pending() {
        if (at_ == end_) {
            refill();
        }
        return {at_, static_cast<std::size_t>(end_ - at_)};
    }

    // Marks the first `count` pending bytes read.
    void skip(std::size_t count) noexcept {
        assert(count <= static_cast<std::size_t>(end_ - at_));
        at_ += count;
    }

    // Drops everything up to and including the next line feed, or to the end of input.
    void dropLine() {
        for (;;) {
            if (at_ == end_ && !refill()) {
                return;
            }
            if (*at_++ == '\n') {
                return;
            }
        }
    }

    // Puts the bytes taken in and not read back into the stream buffer, last first, as far as it
    // takes them: a buffer whose in_avail() counts only what it holds takes all of them back,
    // since it was not read in between; one that counted what its device had ready may refuse
    // some, and those are lost.
    void giveBack() {
        while (at_ != end_ && source_ != nullptr && source_->sputbackc(*(end_ - 1)) != kEnd) {
            --end_;
        }
        at_ = end_;
    }

private:
    static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;

    static bool isBlank(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // Takes in the next batch; false, for good, at the end of input.
    bool refill() {
        at_ = end_ = batch_.data();
        if (source_ == nullptr) {
            return false;
        }
        const int c = source_->sbumpc();
        if (c == kEnd) {
            source_ = nullptr;
            return false;
        }
        batch_[0] = static_cast<char>(c);
        end_ = batch_.data() + 1;                    // kept, should the buffer throw below
        std::streamsize more = source_->in_avail();  // -1 when the end is known: none
        more = std::min(more, static_cast<std::streamsize>(batch_.size() - 1));
        const std::streamsize got = more > 0 ? source_->sgetn(batch_.data() + 1, more) : 0;
        end_ = batch_.data() + 1 + got;
        return true;
    }

    std::streambuf* source_;
    std::vector<char> batch_;
    const char* at_ = nullptr;   // the next byte to read
    const char* end_ = nullptr;  // past the last byte taken in
};

void write(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void endLine(std::ostream& out) {
    out.put('\n');
    out.flush();
}

void writeLine(std::ostream& out, std::string_view text) {
    write(out, text);
    endLine(out);
}

// Hands the characters of one expression to `converter`, up to 'e' or the end of input: runs of
// digits and operators whole, and each other character on its own.
void readExpression(Converter& converter, Reader& reader) {
    for (;;) {
        reader.skip(converter.stepRun(reader.pending()));
        const int c = reader.next();
        if (c == Reader::kEnd || c == kEndMarker) {
            return;
        }
        converter.step(static_cast<char>(c));
    }
}

// The same, showing each step on `out` until the steps stop.
void readExpressionShowingSteps(Converter& converter, Reader& reader, std::ostream& out) {
    Steps steps;
    for (int c = reader.next(); c != Reader::kEnd && c != kEndMarker; c = reader.next()) {
        const char character = static_cast<char>(c);
        if (steps.stopped()) {
            converter.step(character);
        } else {
            try {
                converter.step(character);
            } catch (const Error&) {
                steps.show(character, converter, out);  // the step that failed, then its message
                throw;
            }
            steps.show(character, converter, out);
        }
    }
}

// Writes the result and frees its tree: the result is held here alone, so one walk prints the
// tree and frees it.
void writeResult(Operand result, std::ostream& out) {
    if (result.isLeaf) {
        out.put(result.value);
        endLine(out);
        endLine(out);
    } else {
        printPrefixAndFree(std::move(result.node), out);
        endLine(out);
    }
}

// Reads and converts one expression and writes its prefix form, or the message of the Error
// that ended it, with what `views` asks for. The result, and with it the whole tree, is freed
// before this returns.
void attempt(Converter& converter, Reader& reader, std::ostream& out, const Display& display,
             Views views) {
    try {
        if (views.steps) {
            readExpressionShowingSteps(converter, reader, out);
        } else {
            readExpression(converter, reader);
        }
        Operand result = converter.finish();
        if (!views.tree) {
            writeResult(std::move(result), out);
        } else {
            // The drawing is made before the tree is printed, which frees it.
            const std::size_t nodes = 2 * converter.operators() + 1;
            const std::string drawing =
                drawTree(result, nodes, display.boxDrawing ? kBoxStrokes : kAsciiStrokes);
            writeResult(std::move(result), out);
            if (out) {
                display.writeText(out, drawing);
                out.flush();
            }
        }
    } catch (const Error& error) {
        // Operands of the abandoned expression must never join the next one.
        converter.clear();
        writeLine(out, error.message());
        if (out) {
            reader.dropLine();
        }
    }
}

// Attempts expressions for as long as the user asks for more and the output goes out.
int converse(Converter& converter, Reader& reader, std::ostream& out, const Display& display,
             Views views) {
    // Every write below ends in a flush, so a failed write shows in the stream's state before the
    // next read; a session whose output is lost stops rather than consume more input.
    while (out) {
        attempt(converter, reader, out, display, views);
        // Where assertions are live (the sanitized builds), a tree that outlives its attempt
        // stops the program: slabs come straight from the system, where no leak checker looks.
        assert(converter.liveNodes() == 0 && "every tree is freed by the end of its attempt");
        if (!out) {
            break;
        }
        writeLine(out, kQuestion);
        if (!out) {
            break;
        }
        const int answer = reader.next();
        if (answer != 'y' && answer != 'Y') {
            return kExitSuccess;
        }
    }
    return kExitStreamFailed;
}

}  // namespace

void writeGbkPrompt(std::ostream& out) {
    write(out, kGbkPrompt);
}

void writeUtf8(std::ostream& out, std::string_view utf8) {
    write(out, utf8);
}

int runConsole(std::istream& in, std::ostream& out, const Display& display, Views views) {
    Converter converter;
    Reader reader(in);
    display.writePrompt(out);
    out.flush();  // the prompt has no line end, yet must show before input is awaited
    const int status = converse(converter, reader, out, display, views);
    reader.giveBack();
    return status;
}

}  // namespace p2p
