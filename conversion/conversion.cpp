// The character step and the end step of the postfix conversion.
#include "conversion.h"

#include <utility>

namespace p2p {

namespace {

// Kept out of line, so the step's common paths carry no string building.
[[noreturn]] void fail(std::string_view message) {
    throw Error(std::string(message));
}

}  // namespace

CharSet::CharSet(std::string_view members) noexcept {
    for (const char c : members) {
        member_[static_cast<unsigned char>(c)] = true;
    }
}

void Converter::step(char c) {
    if (digits_.contains(c)) {
        stack_.push(PackedOperand(c));
        return;
    }
    if (!operators_.contains(c)) {
        fail(kUnknownCharacter);
    }
    if (stack_.size() < 2) {
        fail(kSyntacticError);
    }
    Operand right = pop();
    Operand left = pop();
    stack_.push(PackedOperand(makeNode(pool_, c, std::move(left), std::move(right))));
}

Operand Converter::finish() {
    if (stack_.size() != 1) {
        fail(kSyntacticError);
    }
    return pop();
}

}  // namespace p2p
