// The character of a step as shown, and the stack in prefix form, one step at a time.
#include "prefix_stack.h"

#include <sstream>
#include <utility>

#include "escape.h"

namespace p2p {

std::string shownCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return {c};
    }
    std::string shown;
    appendByteEscape(shown, byte);
    return shown;
}

std::string prefixForm(const Operand& operand) {
    if (operand.isLeaf) {
        return {operand.value};
    }
    std::ostringstream text;
    printPrefix(*operand.node, text);
    return std::move(text).str();
}

void PrefixStack::follow(const Converter& converter) {
    const std::size_t size = converter.stackSize();
    if (size == operands_.size() + 1) {
        operands_.push_back(prefixForm(converter.top()));
    } else if (size + 1 == operands_.size()) {
        operands_.pop_back();
        operands_.back() = prefixForm(converter.top());
    }
}

}  // namespace p2p
