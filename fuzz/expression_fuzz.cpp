// Fuzz target: the input decides a valid postfix expression, which is written with blanks and
// converted; the output must be exactly the reference converter's prefix form of it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using p2p::test::kDigits;
    using p2p::test::kOperators;
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::string postfix;  // the tokens alone
    std::string input;    // the tokens with blanks between them
    std::size_t operands = 0;
    // Each byte is one token: low bit set and two operands ready makes an operator, otherwise a
    // digit. The high bits pick the character and whether a blank follows it.
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = data[i];
        char token = 0;
        if ((byte & 1U) != 0 && operands >= 2) {
            token = kOperators[(byte >> 1U) % kOperators.size()];
            --operands;
        } else {
            token = kDigits[(byte >> 1U) % kDigits.size()];
            ++operands;
        }
        postfix += token;
        input += token;
        if ((byte & 0xC0U) == 0xC0U) {
            input += kBlanks[(byte >> 3U) % kBlanks.size()];
        }
    }
    if (operands == 0) {
        postfix += '0';
        input += '0';
        operands = 1;
    }
    for (; operands > 1; --operands) {  // close the expression with operators
        postfix += '+';
        input += '+';
    }
    const std::optional<std::string> prefix = p2p::test::referencePrefix(postfix);
    if (!prefix) {
        std::abort();  // the expression above is not valid: a fault of this target
    }
    const std::string expected =
        std::string(p2p::test::kPrompt) + p2p::test::attemptOutput(*prefix);
    const auto session = p2p::test::runSession(input + "e\nn\n");
    if (session.status != p2p::test::kStatusSuccess || session.output != expected) {
        std::abort();
    }
    return 0;
}
