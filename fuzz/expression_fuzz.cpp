// Fuzz target: the input decides a valid expression tree, its postfix form (with blanks) is
// converted, and the output must be exactly that tree's prefix form.
#include <cstdlib>
#include <string>
#include <vector>

#include "session_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::string postfix;
    std::vector<std::string> forms;  // prefix forms of the operands on the stack
    // Each byte is one token: low bit set and two operands ready makes an operator, otherwise a
    // digit. The high bits pick the character and whether blanks follow it.
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = data[i];
        char token = 0;
        if ((byte & 1U) != 0 && forms.size() >= 2) {
            token = "+-*/"[(byte >> 1U) % 4];
            std::string right = std::move(forms.back());
            forms.pop_back();
            forms.back() = token + forms.back() + right;
        } else {
            token = static_cast<char>('0' + (byte >> 1U) % 10);
            forms.emplace_back(1, token);
        }
        postfix += token;
        if ((byte & 0xC0U) == 0xC0U) {
            postfix += kBlanks[(byte >> 3U) % kBlanks.size()];
        }
    }
    if (forms.empty()) {
        forms.emplace_back("0");
        postfix += '0';
    }
    while (forms.size() > 1) {  // close the expression with operators
        std::string right = std::move(forms.back());
        forms.pop_back();
        forms.back() = '+' + forms.back() + right;
        postfix += '+';
    }
    const std::string& prefix = forms.back();
    const std::string expected = std::string(p2p::fuzz::kPrompt) + prefix +
                                 (prefix.size() == 1 ? "\n\n" : "\n") +
                                 std::string(p2p::fuzz::kAgain);
    const auto session = p2p::fuzz::runSession(postfix + "e\nn\n");
    if (session.status != p2p::kExitSuccess || session.output != expected) {
        std::abort();
    }
    return 0;
}
