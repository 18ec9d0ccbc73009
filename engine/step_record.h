// The record of the steps a front end shows: which are shown, what each shows, and where they
// stop. Front ends only format what it records, so the cap and its wording are written once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "conversion.h"
#include "prefix_stack.h"

namespace p2p {

// The most characters of an expression whose steps a front end shows: what a person reads. Past
// them, the front end says the steps stop (stepsStopWords), and the conversion goes on.
inline constexpr std::size_t kMaxShownSteps = 100;

// The line that says the steps stop, without its line end.
std::string stepsStopWords();

// Follows the steps of one expression; a new expression starts with a new record.
class StepRecord {
public:
    enum class Kind {
        kStep,  // the step is shown: character() and stack() hold it
        kStop,  // the cap is passed, once: the front end says stepsStopWords()
        kNone,  // after the stop: nothing is shown
    };

    // Follows one character that `converter` has just taken or refused (a refused one leaves the
    // stack as it was, and is shown all the same, before its failure).
    Kind follow(char c, const Converter& converter);

    // Whether the cap is passed: the front end shows no more steps of this expression.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

    // Steps shown so far, the last one included: at most kMaxShownSteps.
    [[nodiscard]] std::size_t shown() const noexcept { return shown_; }

    // The last step's character as shown (shownCharacter).
    [[nodiscard]] const std::string& character() const noexcept { return character_; }

    // The stack after the last step, each operand in prefix form, bottom first.
    [[nodiscard]] const std::vector<std::string>& stack() const noexcept {
        return stack_.operands();
    }

private:
    PrefixStack stack_;
    std::string character_;
    std::size_t shown_ = 0;
    bool stopped_ = false;
};

}  // namespace p2p
