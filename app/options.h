// The command line: help, version, and what an argument the program does not know ends with.
// With no arguments the console session runs.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>

namespace p2p {

// An argument the program does not know: the usual status of a command-line usage error, apart
// from 0, 1 (standard output could not be written) and 2 (out of memory).
inline constexpr int kExitUsage = 64;

// Acts on the command line: the program's name, then its arguments. With no arguments it returns
// nothing, and the console session runs. Otherwise every argument must be an option: the first
// writes its text to `out` (help or version) and its status is returned, 0, or 1 when `out`
// could not be written; an argument that is not an option is named on `err`, and the status is
// kExitUsage. Standard input is never read here.
std::optional<int> handleCommandLine(std::span<const char* const> commandLine, std::ostream& out,
                                     std::ostream& err);

}  // namespace p2p
