// The filter loop: lines read through an InputReader, each converted on its own, results to one
// stream and failures, by line number, to another.
#include "batch.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "conversion.h"
#include "input_reader.h"
#include "line_watch.h"
#include "show.h"
#include "tree.h"

namespace p2p {

namespace {

constexpr char kLineEnd = '\n';

// The blanks that may stand inside a line: those the session skips, but the line feed.
bool isBlankInLine(char c) noexcept {
    return c != kLineEnd && InputReader::isBlank(c);
}

// Reads input one line at a time and hands each line's characters to a converter.
class LineFeeder {
public:
    // Where `watch` says that the input left its line open, the next step starts a line of its
    // own.
    LineFeeder(Converter& converter, InputReader& reader, LineWatch* watch)
        : converter_(converter), reader_(reader), watch_(watch) {}

    // Reads the next line into the converter: runs of digits and operators whole, and each other
    // character on its own, showing each step on `out` when `steps` is given, until the steps
    // stop. Returns false when the line held nothing but blanks. Returns at once, the line's rest
    // unread, when a step could not be written. Raises Error at the first character or the end
    // marker's tail that fails; the rest of the line is then still to be dropped by dropRest.
    bool feed(Steps* steps, std::ostream& out) {
        bool seen = false;
        lineOpen_ = true;
        for (;;) {
            std::string_view bytes = reader_.pending();
            if ((steps == nullptr || steps->stopped()) && !bytes.empty()) {
                const std::size_t stepped = converter_.stepRun(bytes);
                if (stepped != 0) {
                    seen = true;
                    reader_.skip(stepped);
                    bytes = reader_.pending();
                }
            }
            if (bytes.empty()) {
                lineOpen_ = false;  // the end of input ends the last line
                return seen;
            }
            const char c = bytes.front();
            reader_.skip(1);
            if (c == kLineEnd) {
                lineOpen_ = false;
                return seen;
            }
            if (isBlankInLine(c)) {
                continue;
            }
            seen = true;
            if (c == kEndMarker) {
                readAfterEndMarker();
                return true;
            }
            step(c, steps, out);
            if (!out) {
                return seen;  // a step could not be written: the rest of the line stays unread
            }
        }
    }

    // Drops what is left of a line that failed.
    void dropRest() {
        if (lineOpen_) {
            reader_.dropLine();
            lineOpen_ = false;
        }
    }

private:
    void step(char c, Steps* steps, std::ostream& out) {
        if (steps == nullptr || steps->stopped()) {
            converter_.step(c);
            return;
        }
        try {
            converter_.step(c);
        } catch (const Error&) {
            show(c, *steps, out);  // the step that failed, then its message
            throw;
        }
        show(c, *steps, out);
    }

    void show(char c, Steps& steps, std::ostream& out) {
        if (watch_ != nullptr && watch_->lineOpen()) {
            out.put('\n');
        }
        steps.show(c, converter_, out);
        if (watch_ != nullptr) {
            watch_->lineEnded();
        }
    }

    // After the end marker only blanks may stand before the line's end: anything else would be
    // a second expression on the line, or text that a filter must not drop unseen.
    void readAfterEndMarker() {
        for (;;) {
            const std::string_view bytes = reader_.pending();
            if (bytes.empty()) {
                lineOpen_ = false;
                return;
            }
            const char c = bytes.front();
            if (c == kLineEnd || !isBlankInLine(c)) {
                if (c != kLineEnd) {
                    throw Error(std::string(kSyntacticError));
                }
                reader_.skip(1);
                lineOpen_ = false;
                return;
            }
            reader_.skip(1);
        }
    }

    Converter& converter_;
    InputReader& reader_;
    LineWatch* watch_;
    bool lineOpen_ = false;  // whether the line's end is still to be read
};

// Writes the prefix form of `result` and one line end, freeing its tree as it goes; with
// `views.tree`, the drawing follows.
void writeResult(Operand result, std::size_t nodes, std::ostream& out, const Display& display,
                 Views views) {
    // A lone digit is a tree of one node, which its result line already shows.
    const bool drawn = views.tree && !result.isLeaf;
    std::string drawing;
    if (drawn) {
        drawing = drawTree(result, nodes, display.boxDrawing ? kBoxStrokes : kAsciiStrokes);
    }
    if (result.isLeaf) {
        out.put(result.value);
    } else {
        printPrefixAndFree(std::move(result.node), out);
    }
    out.put('\n');
    if (drawn && out) {
        display.writeText(out, drawing);
    }
}

}  // namespace

int runBatch(std::istream& in, std::ostream& out, std::ostream& err, const Display& display,
             Views views) {
    Converter converter;
    // Steps shown where typing shows too start on a line of their own: the input is watched for
    // lines handed over before their end.
    const bool watching = views.steps && display.echoesInput && in.good();
    LineWatch watch(in.rdbuf());
    std::istream watched(&watch);
    InputReader reader(watching ? watched : in);
    LineFeeder feeder(converter, reader, watching ? &watch : nullptr);
    bool anyFailed = false;
    for (std::uint64_t line = 1;; ++line) {
        if (!reader.hasPending()) {
            // Reading may wait now: what is written so far goes out first.
            out.flush();
            if (!out) {
                break;
            }
            if (reader.pending().empty()) {
                break;
            }
        }
        std::optional<Steps> steps;
        if (views.steps) {
            steps.emplace();
        }
        try {
            const bool seen = feeder.feed(steps ? &*steps : nullptr, out);
            if (!out) {
                converter.clear();  // the output is lost: the line is left as it stands
                break;
            }
            if (!seen) {
                continue;
            }
            Operand result = converter.finish();
            const std::size_t nodes = 2 * converter.operators() + 1;
            writeResult(std::move(result), nodes, out, display, views);
        } catch (const Error& error) {
            converter.clear();
            anyFailed = true;
            // The lines before it go out first, so they stand before its message where both
            // streams meet; once the output has failed, that failure is what is said.
            out.flush();
            if (out) {
                err << "postfix2prefix: line " << line << ": " << error.message() << '\n'
                    << std::flush;
                feeder.dropRest();
            }
        }
        assert(converter.liveNodes() == 0 && "every tree is freed by the end of its line");
        if (!out) {
            break;
        }
    }
    out.flush();
    reader.giveBack();
    if (!out) {
        return kExitStreamFailed;
    }
    return anyFailed ? kExitLinesFailed : kExitSuccess;
}

}  // namespace p2p
