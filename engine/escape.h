// The escapes that show a byte or a character of text from outside without letting it act on the
// device it is shown on: one form for every front end that writes such text as text, a step's
// character as well as an unknown argument.
#pragma once

#include <string>

namespace p2p {

// Appends the escape of a byte shown on its own: \n, \t, \r, else \xHH.
void appendByteEscape(std::string& text, unsigned char byte);

// Appends the escape of the character `c` (a Unicode code point): below U+0080 as
// appendByteEscape shows its byte, \uHHHH up to U+FFFF, \UHHHHHHHH beyond.
void appendCharacterEscape(std::string& text, char32_t c);

}  // namespace p2p
