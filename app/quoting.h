// Text from outside the program made safe to show: an argument between quotes, with everything
// that could act on a terminal escaped, and the UTF-16 of a Windows command line in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace p2p {

// How a text's bytes are read. Strict UTF-8 has no form for a surrogate: its three bytes are
// bytes that are not UTF-8, as a POSIX command line may hold. Generalized UTF-8 gives a surrogate
// the three bytes its code would take: the form utf8FromUtf16 gives a surrogate that is not one
// of a pair in UTF-16.
enum class Utf8Form { strict, generalized };

// `text` between single quotes, safe to show on any terminal, character by character: printable
// ASCII stands as it is, and so do the other characters of valid UTF-8 where `unicode`; a quote
// and a backslash are escaped (\', \\); control characters (C1 ones included), format characters
// (Unicode's category Cf, which are invisible or reorder text: U+00AD, U+200B to U+200F, U+202A
// to U+202E, U+2060 to U+2064, U+FEFF and the rest), the line and paragraph separators (U+2028,
// U+2029), a surrogate of generalized UTF-8 and, without `unicode`, every character beyond ASCII
// are written as \n, \t, \r, \xHH for ASCII and \uHHHH or \UHHHHHHHH beyond it; bytes that are
// not UTF-8 of `form` (overlong forms among them) as \xHH.
std::string quoted(std::string_view argument, bool unicode = true,
                   Utf8Form form = Utf8Form::strict);

// UTF-16 text, as Windows gives a program its command line, in UTF-8. A surrogate that is not
// one of a pair takes the three bytes that its code would take (generalized UTF-8): quoted(),
// told so, shows it by its code, so nothing of it is lost.
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace p2p
