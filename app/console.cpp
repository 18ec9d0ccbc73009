// The console loop. Input is taken from the stream buffer directly, one byte at a time: it skips
// exactly the blanks that formatted character input skips in the classic locale, whatever locale
// is in force, and costs no sentry per character.
#include "console.h"

#include <cassert>
#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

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
class Reader {
public:
    static constexpr int kEnd = std::char_traits<char>::eof();

    explicit Reader(std::istream& in) noexcept : source_(in.good() ? in.rdbuf() : nullptr) {}

    // The next byte that is not 0x09-0x0D or 0x20, as 0-255, or kEnd.
    int next() {
        while (source_ != nullptr) {
            const int c = bump();
            if (c != kEnd && !isBlank(c)) {
                return c;
            }
        }
        return kEnd;
    }

    // Drops everything up to and including the next line feed, or to the end of input.
    void dropLine() {
        while (source_ != nullptr && bump() != '\n') {
        }
    }

private:
    static bool isBlank(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // One byte, or kEnd for good.
    int bump() {
        const int c = source_->sbumpc();
        if (c == kEnd) {
            source_ = nullptr;
        }
        return c;
    }

    std::streambuf* source_;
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

// Hands the characters of one expression to `converter`, up to 'e' or the end of input.
void readExpression(Converter& converter, Reader& reader) {
    for (int c = reader.next(); c != Reader::kEnd && c != kEndMarker; c = reader.next()) {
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
            // The result is the only tree in the converter: every operator below it is a live
            // node. The drawing is made before the tree is printed, which frees it.
            const std::size_t nodes = 2 * converter.liveNodes() + 1;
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

}  // namespace p2p
