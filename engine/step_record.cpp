// The steps shown of an expression, up to the cap, and the words that say they stop.
#include "step_record.h"

#include <string>

namespace p2p {

std::string stepsStopWords() {
    return "(the steps stop here, after " + std::to_string(kMaxShownSteps) +
           " characters; the conversion goes on)";
}

StepRecord::Kind StepRecord::follow(char c, const Converter& converter) {
    if (stopped_) {
        return Kind::kNone;
    }
    if (shown_ == kMaxShownSteps) {
        stopped_ = true;
        return Kind::kStop;
    }
    ++shown_;
    stack_.follow(converter);
    character_ = shownCharacter(c);
    return Kind::kStep;
}

}  // namespace p2p
