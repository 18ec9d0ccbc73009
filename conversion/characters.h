// What each character is to the conversion: one table of every byte value.
#pragma once

#include <array>
#include <string_view>

namespace p2p {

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

}  // namespace p2p
