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

// Reads non-blank characters. Once the input has ended or failed, every later read fails at
// once, even where the device could deliver more (a terminal after an end-of-file key).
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

    // One byte, or kEnd for good. A buffer may report a read error by throwing the stream's own
    // failure (a file buffer does for a closed descriptor); like formatted input, that counts as
    // a failed read. Anything else, running out of memory above all, goes on up.
    int bump() {
        int c = kEnd;
        try {
            c = source_->sbumpc();
        } catch (const std::ios_base::failure&) {
            c = kEnd;
        }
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

// Reads and converts one expression and writes its prefix form, or the message of the Error
// that ended it. The result, and with it the whole tree, is freed before this returns.
void attempt(Converter& converter, Reader& reader, std::ostream& out) {
    try {
        for (int c = reader.next(); c != Reader::kEnd && c != kEndMarker; c = reader.next()) {
            converter.step(static_cast<char>(c));
        }
        Operand result = converter.finish();
        if (result.isLeaf) {
            out.put(result.value);
            endLine(out);
            endLine(out);
        } else {
            // The result is held here alone: one walk prints the tree and frees it.
            printPrefixAndFree(std::move(result.node), out);
            endLine(out);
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

int runConsole(std::istream& in, std::ostream& out, PromptWriter writePrompt) {
    Converter converter;
    Reader reader(in);
    writePrompt(out);
    out.flush();  // the prompt has no line end, yet must show before input is awaited
    // Every write below ends in a flush, so a failed write shows in the stream's state before the
    // next read; a session whose output is lost stops rather than consume more input.
    while (out) {
        attempt(converter, reader, out);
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
    return kExitOutputFailed;
}

}  // namespace p2p
