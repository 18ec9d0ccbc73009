// The command line: help, version, what a learner asks to see, and what an argument the program
// does not know ends with. With no arguments the console session runs as it always does.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console.h"

namespace p2p {

// An argument the program does not know: the usual status of a command-line usage error, apart
// from 0, 1 (standard input or output failed) and 2 (out of memory).
inline constexpr int kExitUsage = 64;

// What the command line asks for: no session but an exit status, or the session showing `views`,
// as a filter of lines when `batch` is set.
struct Request {
    std::optional<int> status;
    Views views;
    bool batch = false;
};

// Acts on the command line: the program's name, then its arguments. Every argument must be an
// option, up to a "--" that ends them; anything after it is an argument the program does not
// know. An argument it does not know is named on `err`, and the status is kExitUsage. Otherwise
// help or version, whichever comes first, is written to `out` and the status is 0, or 1 when
// `out` could not be written. Otherwise the session is to run, showing what --tree and --steps
// ask for. Standard input is never read here.
Request handleCommandLine(std::span<const char* const> commandLine, std::ostream& out,
                          std::ostream& err);

// `argument` between single quotes, safe to show on any terminal: printable ASCII and valid UTF-8
// stand as they are; a quote, a backslash, control characters (C1 ones included) and bytes that
// are not UTF-8 are written as escapes (\', \\, \n, \t, \r, \xHH).
std::string quoted(std::string_view argument);

}  // namespace p2p
