// The console loop: the prompt, expressions read through an InputReader, results, messages and
// the try-again question.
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
#include "input_reader.h"
#include "line_watch.h"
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

// Hands the characters of one expression to `converter`, up to 'e' or the end of input, in one
// loop whatever is shown of them: runs of digits and operators whole, and each other character on
// its own. While `steps` shows the conversion, every character goes on its own instead, and is
// shown on `out` once stepped; after the steps stop, runs go whole again, so a long expression
// reads as fast as without them. Returns false, the rest of the expression unread, as soon as a
// step could not be written. Where `watch` says that the input left its line open, the next step
// starts a line of its own. Made once for sessions that show steps and once for those that never
// do, where the loop is the plain one: `steps` is then null.
template <bool kShowsSteps>
bool readExpression(Converter& converter, InputReader& reader, Steps* steps, LineWatch* watch,
                    std::ostream& out) {
    const auto show = [&](char character) {
        if (watch != nullptr && watch->lineOpen()) {
            out.put('\n');
        }
        steps->show(character, converter, out);
        if (watch != nullptr) {
            watch->lineEnded();
        }
    };
    for (;;) {
        const bool showing = kShowsSteps && !steps->stopped();
        if (!showing) {
            reader.skip(converter.stepRun(reader.pending()));
        }
        const int c = reader.next();
        if (c == InputReader::kEnd || c == kEndMarker) {
            return true;
        }
        const char character = static_cast<char>(c);
        if (!showing) {
            converter.step(character);
            continue;
        }
        try {
            converter.step(character);
        } catch (const Error&) {
            show(character);  // the step that failed, then its message
            throw;
        }
        show(character);
        if (!out) {
            return false;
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
void attempt(Converter& converter, InputReader& reader, LineWatch* watch, std::ostream& out,
             const Display& display, Views views) {
    try {
        Steps steps;
        const bool read = views.steps
                              ? readExpression<true>(converter, reader, &steps, watch, out)
                              : readExpression<false>(converter, reader, nullptr, watch, out);
        if (!read) {
            converter.clear();  // the output is lost: the expression is left as it stands
            return;
        }
        Operand result = converter.finish();
        // A lone digit is a tree of one node, which its result line already shows: drawn again
        // under the empty line that follows it, it would read as a second result.
        if (!views.tree || result.isLeaf) {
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
int converse(Converter& converter, InputReader& reader, LineWatch* watch, std::ostream& out,
             const Display& display, Views views) {
    // Every write below ends in a flush, so a failed write shows in the stream's state before the
    // next read; a session whose output is lost stops rather than consume more input.
    while (out) {
        attempt(converter, reader, watch, out, display, views);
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
        if (watch != nullptr) {
            watch->lineEnded();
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
    // Steps shown where typing shows too start on a line of their own: the input is watched for
    // lines handed over before their end.
    const bool watching = views.steps && display.echoesInput && in.good();
    LineWatch watch(in.rdbuf());
    std::istream watched(&watch);
    InputReader reader(watching ? watched : in);
    display.writePrompt(out);
    out.flush();  // the prompt has no line end, yet must show before input is awaited
    const int status =
        converse(converter, reader, watching ? &watch : nullptr, out, display, views);
    reader.giveBack();
    return status;
}

}  // namespace p2p
