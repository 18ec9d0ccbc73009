// The command line: help, version, what a learner asks to see, and what an argument the program
// does not know ends with. With no arguments the console session runs as it always does.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console.h"
#include "exit_status.h"

namespace p2p {

// What the command line asks for: no session but an exit status, or the session showing `views`,
// as a filter of lines when `batch` is set.
struct Request {
    std::optional<int> status;
    Views views;
    bool batch = false;
};

// How standard error shows an unknown argument.
struct ErrorDisplay {
    // Whether it shows characters beyond ASCII: a terminal whose character set is not UTF-8 does
    // not, and gets them as escapes.
    bool unicode = true;
    // How a line of UTF-8 reaches the device behind the error stream.
    TextWriter writeText = writeUtf8;
};

// Acts on the command line: the program's name, then its arguments, in UTF-8. Every argument must
// be an option, up to a "--" that ends them; anything after it is an argument the program does
// not know. An argument it does not know is named on `err`, as `errorDisplay` shows it, and the
// status is kExitUsage. Otherwise help or version, whichever comes first, is written to `out` and
// the status is 0, or 1 when `out` could not be written. Otherwise the session is to run, showing
// what --tree and --steps ask for. Standard input is never read here.
Request handleCommandLine(std::span<const char* const> commandLine, std::ostream& out,
                          std::ostream& err, const ErrorDisplay& errorDisplay = {});

// `argument` between single quotes, safe to show on any terminal, character by character: printable
// ASCII stands as it is, and so do the other characters of valid UTF-8 where `unicode`; a quote
// and a backslash are escaped (\', \\), control characters (C1 ones included), the characters
// that reorder or break lines of text (U+061C, U+200E, U+200F, U+2028 to U+202E, U+2066 to
// U+2069) and, without `unicode`, every character beyond ASCII are written as \n, \t, \r, \xHH
// for ASCII and \uHHHH or \UHHHHHHHH beyond it; bytes that are not UTF-8 as \xHH.
std::string quoted(std::string_view argument, bool unicode = true);

// UTF-16 text, as Windows gives a program its command line, in UTF-8. A surrogate that is not
// one of a pair, which UTF-8 has no form for, takes the three bytes that its code would take
// (generalized UTF-8): quoted() shows them as escapes, so nothing of it is lost.
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace p2p
