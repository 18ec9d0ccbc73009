// Postfix conversion: classifies each character, grows the expression tree on an operand stack,
// and closes an expression into a single Operand, raising Error on malformed input.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "block_stack.h"
#include "node_pool.h"
#include "tree.h"

namespace p2p {

// The one failure the conversion reports: a fixed message for the user.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    [[nodiscard]] std::string message() const { return message_; }

private:
    std::string message_;
};

inline constexpr std::string_view kUnknownCharacter = "Unknow Character!";
inline constexpr std::string_view kSyntacticError = "Syntactic Error!";

// What a character is to the conversion: a digit, an operator, or neither.
enum class CharKind : unsigned char { kOther, kDigit, kOperator };

// One lookup in a table of every byte value.
[[nodiscard]] inline CharKind kindOf(char c) noexcept {
    static constexpr std::array<CharKind, 256> kKinds = [] {
        std::array<CharKind, 256> kinds{};
        for (const char digit : std::string_view("0123456789")) {
            kinds[static_cast<unsigned char>(digit)] = CharKind::kDigit;
        }
        for (const char op : std::string_view("+-*/")) {
            kinds[static_cast<unsigned char>(op)] = CharKind::kOperator;
        }
        return kinds;
    }();
    return kKinds[static_cast<unsigned char>(c)];
}

// Converts one postfix expression at a time. Characters go in through `step`, the result comes
// out of `finish`. After an Error the operands of the abandoned expression stay on the stack
// until `clear` drops them. A converter and every tree it made are used by one thread at a time;
// converters on different threads run at once (NodeRef says why).
class Converter {
public:
    Converter() = default;

    // The character step, for any character other than the end marker: a digit is pushed as a
    // leaf; an operator combines the two topmost operands under a new Node. Raises Error for a
    // character outside both sets, or an operator with fewer than two operands before it; the
    // stack is then unchanged.
    void step(char c);

    // Steps characters from the first of `characters` on, as step would one by one, for as long
    // as each is a digit, or an operator with two operands before it, and returns how many it
    // stepped. It stops at any other character and leaves it to step, to take or to refuse, so
    // it raises no Error; it may throw std::bad_alloc, as step does, and the characters before
    // that are stepped. Made for long runs of input: a tight loop over the characters, with no
    // call per character.
    std::size_t stepRun(std::string_view characters);

    // The end step: the single operand left is popped and returned. Raises Error, leaving the
    // stack unchanged, when the stack holds any other number of operands.
    Operand finish();

    // Drops every operand on the stack, so the next expression starts from nothing.
    void clear() noexcept { stack_.clear(); }

    [[nodiscard]] std::size_t stackSize() const noexcept { return stack_.size(); }

    // A copy of the operand on top of the stack, for showing how the conversion goes; a subtree's
    // copy shares its nodes. Precondition: the stack is not empty.
    [[nodiscard]] Operand top() const noexcept { return stack_.top().copy(); }

    // Nodes alive in this converter's pool: on the stack, or in results not yet dropped.
    [[nodiscard]] std::size_t liveNodes() const noexcept { return pool_.liveChunks(); }

private:
    // Whether step would take `c` without raising Error.
    [[nodiscard]] bool takes(char c) const noexcept {
        const CharKind kind = kindOf(c);
        return kind == CharKind::kDigit || (kind == CharKind::kOperator && stack_.size() >= 2);
    }

    // stepRun within the top block of the stack and the room of the slab being filled; returns
    // where it stopped.
    const char* stepWithinBlock(const char* at, const char* end) noexcept;

    // Takes the top operand off the stack. Precondition: the stack is not empty.
    Operand pop() noexcept {
        Operand top = std::move(stack_.top()).unpack();
        stack_.pop();
        return top;
    }

    NodePool pool_{sizeof(Node), alignof(Node)};
    // Deep expressions keep long runs of operands here, four bytes each. Every entry has the same
    // form, so a pop does not wait on which kind is on top.
    BlockStack<PackedOperand> stack_;
};

}  // namespace p2p
