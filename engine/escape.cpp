// Escapes of bytes and characters, in the forms a C string literal uses.
#include "escape.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace p2p {

namespace {

// Appends escapes to the caller's string, keeping what it already holds; hex digits are lowercase
// and zero-padded to a fixed width, and bits above that width are dropped.
void appendHex(std::string& text, std::uint32_t value, int digits) {
    constexpr std::string_view kHex = "0123456789abcdef";
    // The shift is signed so that it can pass zero and end the loop: two digits of 0x1b use shifts
    // 4 and 0, giving 1, then b.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kHex[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
}

}  // namespace

void appendByteEscape(std::string& text, unsigned char byte) {
    switch (byte) {
        case '\n':
            text += "\\n";
            return;
        case '\t':
            text += "\\t";
            return;
        case '\r':
            text += "\\r";
            return;
        default:
            text += "\\x";
            appendHex(text, byte, 2);
            return;
    }
}

void appendCharacterEscape(std::string& text, char32_t c) {
    // This bound keeps the cast to one byte lossless.
    if (c < 0x80) {
        appendByteEscape(text, static_cast<unsigned char>(c));
    } else if (c <= 0xFFFF) {
        text += "\\u";
        appendHex(text, c, 4);
    } else {
        // Eight digits hold any 32-bit value: 0x1F600 becomes \U0001f600.
        text += "\\U";
        appendHex(text, c, 8);
    }
}

}  // namespace p2p
