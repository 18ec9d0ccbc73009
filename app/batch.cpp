// The filter over the engine: a line in, its prefix form out, and failures by line number to the
// error stream.
#include "batch.h"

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

// The filter's side of the engine: each result a line, each failure a line of its own on the
// error stream by its line number, and the output flushed before any read that may wait.
class FilterEvents final : public TextEvents {
public:
    FilterEvents(std::ostream& out, std::ostream& err, const Display& display, Views views)
        : TextEvents(out, display, views), err_(err) {}

    [[nodiscard]] bool anyFailed() const noexcept { return anyFailed_; }

    // The prefix form and one line end, the tree freed as it is written; the drawing follows.
    void converted(Conversion conversion) override {
        const std::string drawing = drawingOf(conversion);
        if (conversion.result.isLeaf) {
            out_.put(conversion.result.value);
        } else {
            printPrefixAndFree(std::move(conversion.result.node), out_);
        }
        out_.put('\n');
        writeDrawing(drawing);
    }

    bool failed(std::string_view message, InputPosition where) override {
        anyFailed_ = true;
        // The lines before it are flushed first, so they stand before its message where both
        // streams meet; once the output has failed, that failure is what is said.
        out_.flush();
        if (!out_) {
            return false;
        }
        // One write of the whole line, so that it never tears where other writers share the
        // stream.
        std::string line = "postfix2prefix: line ";
        line += std::to_string(where.line);
        line += ": ";
        line += message;
        line += '\n';
        err_.write(line.data(), static_cast<std::streamsize>(line.size()));
        err_.flush();
        return true;
    }

    bool beforeWait() override {
        out_.flush();
        return static_cast<bool>(out_);
    }

private:
    std::ostream& err_;
    bool anyFailed_ = false;
};

}  // namespace

int runBatch(std::istream& in, std::ostream& out, std::ostream& err, const Display& display,
             Views views, std::size_t* liveNodesLeft) {
    FilterEvents events(out, err, display, views);
    // Steps shown where typing shows too start on a line of their own: the engine watches the
    // input for lines handed over before their end.
    Engine engine(in, ExpressionEnd::kLineEnd, events, views.steps && display.echoesInput);
    for (;;) {
        events.startExpression();
        const Engine::Outcome outcome = engine.convertNext();
        if (outcome == Engine::Outcome::kEnd || outcome == Engine::Outcome::kStopped || !out) {
            break;
        }
    }
    out.flush();
    engine.giveBack();
    if (liveNodesLeft != nullptr) {
        *liveNodesLeft = engine.liveNodes();
    }
    if (!out) {
        return kExitStreamFailed;
    }
    return events.anyFailed() ? kExitLinesFailed : kExitSuccess;
}

}  // namespace p2p
