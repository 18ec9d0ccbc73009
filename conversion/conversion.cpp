// The character step and the finish of the postfix conversion.
#include "conversion.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace p2p {

namespace {

// Kept out of line, so the step's common paths carry no string building.
[[noreturn]] void fail(std::string_view message) {
    throw Error(std::string(message));
}

}  // namespace

void Converter::step(char c) {
    const CharKind kind = kindOf(c);
    if (kind == CharKind::kDigit) {
        stack_.pushDigit(c);
        return;
    }
    if (kind != CharKind::kOperator) {
        fail(kUnknownCharacter);
    }
    if (stack_.size() < 2) {
        fail(kSyntacticError);
    }
    stack_.combine(c);
}

Operand Converter::finish() {
    if (stack_.size() != 1) {
        fail(kSyntacticError);
    }
    return stack_.pop();
}

}  // namespace p2p
