// The engine: reads postfix expressions from a byte stream and converts them, for every front end
// (the console session, the filter, the page). It knows no terminal, console or platform; what it
// reads and what becomes of it are told to the front end through EngineEvents.
//
// Words used here and in the front ends:
// - expression end: what closes an expression. A session's expression ends at the end marker 'e'
//   or the end of input, and may run over several lines; a filter's ends at its line's end, an
//   'e' followed by nothing but blanks allowed before it.
// - blank: the bytes 0x09 to 0x0D and 0x20, skipped wherever they stand (a filter's line end is
//   the one blank that ends something).
// - run: digits and operators that the converter takes in one tight loop, with no event per
//   character; runs are used whenever no step is to be shown.
// - step: one character handed to the converter on its own, with the stack after it, for a
//   front end that shows the conversion. A front end shows an expression's first kMaxShownSteps
//   steps and then says once that they stop, as its StepRecord says (step_record.h).
// - open line: a line that the input handed over before its end (a terminal's Ctrl+D in the
//   middle of a line), after which the cursor stands where typing stopped (LineWatch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>

#include "conversion.h"
#include "input_reader.h"
#include "line_watch.h"
#include "tree.h"

namespace p2p {

// The letter that ends an expression; it never reaches the conversion.
inline constexpr char kEndMarker = 'e';

// The most nodes of a tree a front end draws: what a person reads. Past them, the drawing says it
// stops. (The steps' cap is the step record's, kMaxShownSteps.)
inline constexpr std::size_t kMaxDrawnNodes = 100;

// What closes an expression.
enum class ExpressionEnd {
    kMarker,   // 'e' or the end of input; line ends are blanks (the console session)
    kLineEnd,  // the line's end or the end of input, an 'e' and blanks allowed before it (the
               // filter)
};

// Where a conversion stopped: the character it refused, or the end of the expression that did
// not reduce to one operand (the 'e', the line feed, or the end of input).
struct InputPosition {
    std::uint64_t line = 1;    // counted from 1: line feeds read before it, plus one
    std::uint64_t column = 0;  // bytes before it on its line, counted from 0
};

// A converted expression, handed over to the front end, which writes it and frees it.
struct Conversion {
    Operand result;
    std::size_t nodes = 1;  // operators and digits of the tree
    // Counted from 1: the line on which the expression's first character stands (for a filter,
    // its line), as InputPosition::line counts them.
    std::uint64_t line = 1;
    // Whether a front end that draws trees draws this one: a lone digit is a tree of one node,
    // which its result line already shows.
    [[nodiscard]] bool drawn() const noexcept { return !result.isLeaf; }
};

// What the engine tells a front end. Calls come in input order: steps of an expression, then its
// result or its failure.
class EngineEvents {
public:
    // Whether the characters of the expression being read are to be shown one step at a time. The
    // engine asks at the start of each expression and after each step; once it says false, the
    // rest of the expression goes in runs.
    virtual bool showsSteps() { return false; }

    // A step: a character has just gone to the converter, which took it or refused it; the stack
    // is as it left it (unchanged after a refusal, whose failure follows). `afterOpenLine`: the
    // input left an open line since the front end last ended one (see Engine's watchLines), so a
    // step written where typing shows starts a line of its own. Returns false to stop reading:
    // the step could not be written.
    virtual bool step(char c, const Converter& converter, bool afterOpenLine) {
        static_cast<void>(c);
        static_cast<void>(converter);
        static_cast<void>(afterOpenLine);
        return true;
    }

    // An expression converted. Its tree is the front end's to write and free before returning.
    virtual void converted(Conversion conversion) = 0;

    // An expression failed with `message`, one of the conversion's two, at `where`. Returns
    // whether reading goes on: the rest of the line is then dropped, as far as it was not read.
    virtual bool failed(std::string_view message, InputPosition where) = 0;

    // Reading is about to wait for input: the front end flushes what it has written, for a reader
    // on the other end of a pipe. Returns false to stop instead: nothing more is read.
    virtual bool beforeWait() { return true; }

    EngineEvents() = default;
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;
    EngineEvents(EngineEvents&&) = delete;
    EngineEvents& operator=(EngineEvents&&) = delete;
    virtual ~EngineEvents() = default;
};

// Reads expressions from `in` and converts them one at a time, telling `events` what happens.
// A read that fails, which a stream buffer reports by throwing std::ios_base::failure, goes on up,
// as std::bad_alloc does; the expression being read is then left unconverted. A converter and
// every tree it made are used by one thread at a time (Converter says why).
class Engine {
public:
    // What one call of convertNext did.
    enum class Outcome {
        kConverted,  // a result, told through converted()
        kFailed,     // a failure, told through failed()
        kBlank,      // a filter's line of blanks alone: nothing to convert
        kStopped,    // a step or a failure said to stop; the expression is dropped as it stands
        kEnd,        // the input ended before an expression began (only where lines end them)
    };

    // `watchLines`: watch the input for open lines, so that steps say when they follow one; for a
    // front end whose device shows what is typed.
    Engine(std::istream& in, ExpressionEnd end, EngineEvents& events, bool watchLines = false);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    Engine(Engine&&) = delete;
    Engine& operator=(Engine&&) = delete;
    // Gives back to `in` what was taken in and not read (InputReader::giveBack).
    ~Engine();

    // Reads and converts the next expression. Where 'e' ends expressions, the end of input ends
    // one too, so kEnd never comes: an empty input is an expression that fails.
    Outcome convertNext();

    // A session's answer to its question: the next non-blank character, as 0-255, or
    // InputReader::kEnd. It may stand on the line of the expression before it.
    int readAnswer();

    // The front end has ended a line of its own on the device where typing shows.
    void lineEnded() noexcept { lineWatch_.lineEnded(); }

    // Gives back to `in` what was taken in and not read, so that it is left where reading
    // stopped; reading ends with it.
    void giveBack() { reader_.giveBack(); }

    // Nodes alive in the converter's pool: none between expressions, once each result is freed.
    [[nodiscard]] std::size_t liveNodes() const noexcept { return converter_.liveNodes(); }

private:
    bool stepShown(char c);
    void readAfterEndMarker(InputPosition& where);
    [[nodiscard]] InputPosition position() const noexcept;
    void noteLineFeed() noexcept;

    ExpressionEnd end_;
    EngineEvents& events_;
    LineWatch lineWatch_;        // the input passed through, watched for open lines
    std::istream watchedInput_;  // the input read through lineWatch_
    bool linesWatched_;          // whether reading goes through watchedInput_ (watchLines)
    InputReader reader_;
    Converter converter_;
    std::uint64_t line_ = 1;
    std::uint64_t lineStart_ = 0;  // offset of the current line's first byte
};

}  // namespace p2p
