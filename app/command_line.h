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
#include "quoting.h"

namespace p2p {

// What the command line asks for: no session but an exit status, or the session showing `views`,
// as a filter of lines when `batch` is set.
struct Request {
    std::optional<int> exitStatus;  // set: the session does not run, and the program exits so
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

// Acts on the command line: the program's name, then its arguments, in UTF-8 of `form`. Every
// argument must be an option, up to a "--" that ends them; anything after it is an argument the
// program does not know. An argument it does not know is named on `err`, as `errorDisplay` shows
// it, and the status is kExitUsage. Otherwise help or version, whichever comes first, is written to
// `out` and the status is 0, or 1 when `out` could not be written. Otherwise the session is to run,
// showing what --tree and --steps ask for. Standard input is never read here.
Request handleCommandLine(std::span<const char* const> commandLine, std::ostream& out,
                          std::ostream& err, const ErrorDisplay& errorDisplay = {},
                          Utf8Form form = Utf8Form::strict);

}  // namespace p2p
