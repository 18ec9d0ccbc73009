// The operand stack of a conversion in prefix form, as front ends that show steps show it.
#pragma once

#include <string>
#include <vector>

#include "conversion.h"
#include "tree.h"

namespace p2p {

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
