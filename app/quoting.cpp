// Quoting text for a terminal, and UTF-16 in UTF-8.
#include "quoting.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "escape.h"

namespace p2p {

namespace {

// A character of valid UTF-8 at the start of some bytes, and how many bytes it takes.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;  // 0 where no valid UTF-8 character starts there
};

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Every form longer than a character's shortest is refused: it would hide the character it
// stands for from whatever looks for it.
Utf8Character decodeUtf8(std::string_view bytes, Utf8Form form) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t least = 0;  // the smallest character of that length: shorter forms are not UTF-8
    if (lead < 0x80) {
        return {lead, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) {
        return {};
    }
    char32_t code = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return {};
        }
        code = (code << 6U) | (byte(i) & 0x3FU);
    }
    const bool surrogate = isSurrogate(code) && form == Utf8Form::strict;
    if (code < least || code > 0x10FFFF || surrogate) {
        return {};
    }
    return {code, length};
}

// The format characters: Unicode's general category Cf (as of Unicode 15.0), as first and last of
// each run. They show nothing, or change how the text around them is shown.
struct Run {
    char32_t first;
    char32_t last;
};
constexpr Run kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(char32_t c) {
    const auto* run = std::ranges::upper_bound(kFormatCharacters, c, {}, &Run::first);
    return run != std::ranges::begin(kFormatCharacters) && c <= std::prev(run)->last;
}

// Whether a character may act on the terminal it is shown on, or on the text around it, or
// cannot be seen: control characters, C1 ones included, format characters, the line and
// paragraph separators, and a surrogate, which is no character at all.
bool actsOnText(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           isFormatCharacter(c) || isSurrogate(c);
}

}  // namespace

std::string quoted(std::string_view argument, bool unicode, Utf8Form form) {
    std::string text = "'";
    for (std::size_t i = 0; i < argument.size();) {
        const Utf8Character character = decodeUtf8(argument.substr(i), form);
        if (character.length == 0) {
            appendByteEscape(text, static_cast<unsigned char>(argument[i]));
            ++i;
            continue;
        }
        const char32_t c = character.code;
        if (c == '\'' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (actsOnText(c) || (c >= 0x80 && !unicode)) {
            appendCharacterEscape(text, c);
        } else {
            text += argument.substr(i, character.length);
        }
        i += character.length;
    }
    text += '\'';
    return text;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string text;
    text.reserve(utf16.size());
    const auto append = [&](std::uint32_t bits, unsigned shift, unsigned marker) {
        text += static_cast<char>(marker | ((bits >> shift) & 0x3FU));
    };
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t c = utf16[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10U) + (utf16[i + 1] - 0xDC00U);
            ++i;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0U | (c >> 6U));
            append(c, 0, 0x80);
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0U | (c >> 12U));
            append(c, 6, 0x80);
            append(c, 0, 0x80);
        } else {
            text += static_cast<char>(0xF0U | (c >> 18U));
            append(c, 12, 0x80);
            append(c, 6, 0x80);
            append(c, 0, 0x80);
        }
    }
    return text;
}

}  // namespace p2p
