// The one reading loop: runs whole while nothing is shown, one step at a time while steps are;
// what ends an expression is a parameter of the loop, not a loop of its own.
#include "engine.h"

#include <cassert>
#include <string>
#include <string_view>
#include <utility>

namespace p2p {

namespace {

constexpr char kLineFeed = '\n';

// Thrown out of the reader when the front end, told that reading is about to wait, says to stop
// instead: nothing more is read.
struct StopReading {};

}  // namespace

Engine::Engine(std::istream& in, ExpressionEnd end, EngineEvents& events, bool watchLines)
    : end_(end),
      events_(events),
      lineWatch_(in.rdbuf()),
      watchedInput_(&lineWatch_),
      linesWatched_(watchLines && in.good()),
      reader_(linesWatched_ ? watchedInput_ : in, [this] {
          if (!events_.beforeWait()) {
              throw StopReading{};
          }
      }) {}

Engine::~Engine() {
    // A stream buffer that refuses a byte back says so by its result, not by throwing; should one
    // throw all the same, what it holds is lost, as with any failed read.
    try {
        reader_.giveBack();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
}

InputPosition Engine::position() const noexcept {
    return {line_, reader_.offset() - lineStart_};
}

void Engine::noteLineFeed() noexcept {
    ++line_;
    lineStart_ = reader_.offset();
}

// Steps `c` and tells the front end, which shows it: also a character that the converter
// refuses, before its failure.
bool Engine::stepShown(char c) {
    const auto tell = [&] {
        const bool afterOpenLine = linesWatched_ && lineWatch_.lineLeftOpen();
        const bool goOn = events_.step(c, converter_, afterOpenLine);
        if (linesWatched_) {
            lineWatch_.lineEnded();
        }
        return goOn;
    };
    try {
        converter_.step(c);
    } catch (const Error&) {
        tell();
        throw;
    }
    return tell();
}

// After the end marker only blanks may stand before the line's end: anything else would be a
// second expression on the line, or text that a filter must not drop unseen. Reads the blanks and
// the line feed; at anything else, `where` is set to it and Error raised.
void Engine::readAfterEndMarker(InputPosition& where) {
    for (;;) {
        const std::string_view bytes = reader_.pending();
        if (bytes.empty()) {
            return;
        }
        const char c = bytes.front();
        if (c == kLineFeed) {
            reader_.skip(1);
            noteLineFeed();
            return;
        }
        if (!InputReader::isBlank(c)) {
            where = position();
            throw Error(std::string(kSyntacticError));
        }
        reader_.skip(1);
    }
}

Engine::Outcome Engine::convertNext() {
    const bool lineEnds = end_ == ExpressionEnd::kLineEnd;
    bool seen = false;            // a character of the expression read, besides blanks
    std::uint64_t firstLine = 0;  // the line of that first character
    bool restToDrop = true;  // whether the rest of the line is still to be dropped after a failure
    InputPosition where;     // where the conversion stopped, should it fail there
    const auto see = [&] {
        if (!seen) {
            seen = true;
            firstLine = line_;
        }
    };
    try {
        if (lineEnds && reader_.pending().empty()) {
            return Outcome::kEnd;
        }
        bool showing = events_.showsSteps();
        for (;;) {
            if (!showing) {
                const std::size_t taken = converter_.takeRun(reader_.pending());
                if (taken != 0) {
                    see();
                    reader_.skip(taken);
                }
            }
            const std::string_view bytes = reader_.pending();
            if (bytes.empty()) {
                where = position();
                restToDrop = false;
                break;
            }
            const char c = bytes.front();
            where = position();
            reader_.skip(1);
            if (c == kLineFeed) {
                noteLineFeed();
                if (lineEnds) {
                    restToDrop = false;
                    break;
                }
                continue;
            }
            if (InputReader::isBlank(c)) {
                continue;
            }
            see();
            if (c == kEndMarker) {
                if (lineEnds) {
                    readAfterEndMarker(where);
                    restToDrop = false;
                }
                break;
            }
            if (!showing) {
                converter_.step(c);
                continue;
            }
            if (!stepShown(c)) {
                converter_.clear();
                return Outcome::kStopped;
            }
            showing = events_.showsSteps();
        }
        if (lineEnds && !seen) {
            return Outcome::kBlank;
        }
        Operand result = converter_.finish();
        events_.converted(Conversion{std::move(result), 2 * converter_.operators() + 1, firstLine});
        assert(converter_.liveNodes() == 0 && "every tree is freed once it is written");
        return Outcome::kConverted;
    } catch (const StopReading&) {
        converter_.clear();
        return Outcome::kStopped;
    } catch (const Error& error) {
        // Operands of the abandoned expression must never join the next one.
        converter_.clear();
        if (!events_.failed(error.message(), where)) {
            return Outcome::kStopped;
        }
        if (restToDrop) {
            try {
                if (reader_.dropLine()) {
                    noteLineFeed();
                }
            } catch (const StopReading&) {
                return Outcome::kStopped;
            }
        }
        return Outcome::kFailed;
    }
}

int Engine::readAnswer() {
    try {
        for (;;) {
            const std::string_view bytes = reader_.pending();
            if (bytes.empty()) {
                return InputReader::kEnd;
            }
            const auto c = static_cast<unsigned char>(bytes.front());
            reader_.skip(1);
            if (c == kLineFeed) {
                noteLineFeed();
            } else if (!InputReader::isBlank(static_cast<char>(c))) {
                return c;
            }
        }
    } catch (const StopReading&) {
        return InputReader::kEnd;
    }
}

}  // namespace p2p
