// The character step and the end step of the postfix conversion.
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
        stack_.push(PackedOperand(c));
        return;
    }
    if (kind != CharKind::kOperator) {
        fail(kUnknownCharacter);
    }
    if (stack_.size() < 2) {
        fail(kSyntacticError);
    }
    Operand right = pop();
    Operand left = pop();
    stack_.push(PackedOperand(makeNode(pool_, c, std::move(left), std::move(right))));
}

std::size_t Converter::stepRun(std::string_view characters) {
    const char* const first = characters.data();
    const char* const end = first + characters.size();
    const char* at = first;
    while (at != end) {
        at = stepWithinBlock(at, end);
        if (at == end || !takes(*at)) {
            break;
        }
        // The loop stopped at an edge: a full block of the stack, an operator whose operands
        // lie in two blocks, or a slab with no room left. step crosses it.
        step(*at);
        ++at;
    }
    return static_cast<std::size_t>(at - first);
}

// A digit is pushed; an operator's node is made in the run's next chunk from the top two
// operands, and replaces them on the stack. The loop leaves for what step must do itself, which
// comes seldom.
const char* Converter::stepWithinBlock(const char* at, const char* end) noexcept {
    const BlockStack<PackedOperand>::Window window = stack_.window();
    PackedOperand* top = window.top;
    NodePool::Run run = pool_.beginRun();
    for (; at != end; ++at) {
        const char c = *at;
        const CharKind kind = kindOf(c);
        if (kind == CharKind::kDigit) {
            if (top == window.limit) {
                break;
            }
            std::construct_at(top, c);
            ++top;
            continue;
        }
        if (kind != CharKind::kOperator || top - window.base < 2 || !fitsNode(run)) {
            break;
        }
        Operand right = std::move(top[-1]).unpack();
        Operand left = std::move(top[-2]).unpack();
        std::destroy_at(--top);
        std::destroy_at(--top);
        std::construct_at(top, makeNodeInRun(run, c, std::move(left), std::move(right)));
        ++top;
    }
    pool_.endRun(run);
    stack_.setTop(top);
    return at;
}

Operand Converter::finish() {
    if (stack_.size() != 1) {
        fail(kSyntacticError);
    }
    return pop();
}

}  // namespace p2p
