// The console session over the engine: the prompt, results, messages and the try-again question.
#include "console.h"

#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "conversion.h"
#include "engine.h"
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

// Writes the result and frees its tree: the result is held here alone, so one walk prints the
// tree and frees it. A lone digit is followed by an empty line.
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

// The session's side of the engine: results and messages a line each, flushed at once, the
// steps and the drawings when asked for.
class SessionEvents final : public TextEvents {
public:
    SessionEvents(std::ostream& out, const Display& display, Views views)
        : TextEvents(out, display, views) {}

    void converted(Conversion conversion) override {
        const std::string drawing = drawingOf(conversion);
        writeResult(std::move(conversion.result), out_);
        writeDrawing(drawing);
        out_.flush();
    }

    bool failed(std::string_view message, InputPosition /*where*/) override {
        writeLine(out_, message);
        return static_cast<bool>(out_);
    }
};

}  // namespace

void writeGbkPrompt(std::ostream& out) {
    write(out, kGbkPrompt);
}

void writeUtf8(std::ostream& out, std::string_view utf8) {
    write(out, utf8);
}

int runConsole(std::istream& in, std::ostream& out, const Display& display, Views views,
               std::size_t* liveNodesLeft) {
    SessionEvents events(out, display, views);
    // Steps shown where typing shows too start on a line of their own: the engine watches the
    // input for lines handed over before their end.
    Engine engine(in, ExpressionEnd::kMarker, events, views.steps && display.echoesInput);
    display.writePrompt(out);
    out.flush();  // the prompt has no line end, yet must show before input is awaited
    // Every write ends in a flush, so a failed write shows in the stream's state before the next
    // read; a session whose output is lost stops rather than consume more input.
    int status = kExitStreamFailed;
    while (out) {
        events.startExpression();
        if (engine.convertNext() == Engine::Outcome::kStopped || !out) {
            break;
        }
        writeLine(out, kQuestion);
        if (!out) {
            break;
        }
        engine.lineEnded();
        const int answer = engine.readAnswer();
        if (answer != 'y' && answer != 'Y') {
            status = kExitSuccess;
            break;
        }
    }
    engine.giveBack();
    if (liveNodesLeft != nullptr) {
        *liveNodesLeft = engine.liveNodes();
    }
    return status;
}

}  // namespace p2p
