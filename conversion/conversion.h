// Postfix conversion: classifies each character, grows the expression tree on an operand stack,
// and closes an expression into a single Operand, raising Error on malformed input.
//
// What this library owns: the rules of postfix notation (which characters are digits and
// operators, when an operator may combine, when an expression is complete) and the operand stack
// with its fast path. The words it uses:
// - a step: one character taken or refused on its own (Converter::step);
// - a run: characters taken in one tight loop, as long as each is a digit or an operator with two
//   operands below it (Converter::takeRun); whatever stops a run is left to a step;
// - the finish: the one operand left is the result (Converter::finish).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "characters.h"
#include "operand_stack.h"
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

// Converts one postfix expression at a time. Characters go in through `step` and `takeRun`, the
// result comes out of `finish`. After an Error the operands of the abandoned expression stay on
// the stack until `clear` drops them. A converter and every tree it made are used by one thread at
// a time; converters on different threads run at once (NodeRef says why).
class Converter {
public:
    Converter() = default;

    // The character step, for any character other than the end marker: a digit is pushed as a
    // leaf; an operator combines the two topmost operands under a new Node. Raises Error for a
    // character outside both sets, or an operator with fewer than two operands before it; the
    // stack is then unchanged.
    void step(char c);

    // Takes characters from the first of `characters` on, as step would one by one, for as long
    // as each is a digit, or an operator with two operands before it, and returns how many it
    // took. It stops at any other character and leaves it to step, to take or to refuse, so
    // it raises no Error; it may throw std::bad_alloc, as step does, and the characters before
    // that are taken. Made for long runs of input: a tight loop over the characters, with no
    // call per character.
    std::size_t takeRun(std::string_view characters) { return stack_.takeRun(characters); }

    // The finish: the single operand left is popped and returned. Raises Error, leaving the
    // stack unchanged, when the stack holds any other number of operands.
    Operand finish();

    // Drops every operand on the stack, so the next expression starts from nothing.
    void clear() noexcept { stack_.clear(); }

    [[nodiscard]] std::size_t stackSize() const noexcept { return stack_.size(); }

    // A copy of the operand on top of the stack, for showing how the conversion goes; a subtree's
    // copy shares its nodes. Precondition: the stack is not empty.
    [[nodiscard]] Operand top() const noexcept { return stack_.top(); }

    // The operators of the expression: of the one being read, or, once finish has returned its
    // result, of that result, until the next expression's first character. A tree of them has
    // twice as many operands plus one.
    [[nodiscard]] std::size_t operators() const noexcept { return stack_.operators(); }

    // Nodes alive in this converter's pool: on the stack, or in results not yet dropped.
    [[nodiscard]] std::size_t liveNodes() const noexcept { return stack_.liveNodes(); }

private:
    OperandStack stack_;
};

}  // namespace p2p
