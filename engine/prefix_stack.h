// What front ends that show steps show of each: the character read, and the operand stack of
// the conversion in prefix form.
#pragma once

#include <string>
#include <vector>

#include "conversion.h"
#include "tree.h"

namespace p2p {

// A character of the input as a step shows it: a printable ASCII character as itself, any
// other byte escaped (\n, \t, \r, \xHH), as an unknown argument is shown. So no byte of the
// input acts on a terminal, and every step shows something visible. A character of several bytes
// is never shown whole: the conversion refuses its first byte, and the rest is never read into a
// step.
std::string shownCharacter(char c);

// An operand in prefix form: a digit, or a subtree written operator first.
std::string prefixForm(const Operand& operand);

// The converter's stack as text, bottom first, kept up to date one step at a time: a digit adds an
// operand, an operator takes two and adds the one it makes, a refused character changes nothing.
// So each step costs the text of the operand it made, not of the whole stack.
class PrefixStack {
public:
    // Follows `converter` over one step: a character it has just taken or refused.
    void follow(const Converter& converter);

    [[nodiscard]] const std::vector<std::string>& operands() const noexcept { return operands_; }

private:
    std::vector<std::string> operands_;
};

}  // namespace p2p
