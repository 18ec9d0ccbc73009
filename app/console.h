// The console session: the prompt, the read loop, results and error messages, and the
// try-again question, over any pair of streams.
#pragma once

#include <iosfwd>

namespace p2p {

inline constexpr int kExitSuccess = 0;
// Standard output could not be written; the session stopped reading at that point.
inline constexpr int kExitOutputFailed = 1;
// Memory ran out: runConsole threw std::bad_alloc, and main says so on standard error.
inline constexpr int kExitOutOfMemory = 2;

// Converts postfix expressions read from `in`, writing their prefix forms to `out`, until an
// answer to the try-again question is not 'y' or 'Y'. Returns the exit status.
int runConsole(std::istream& in, std::ostream& out);

}  // namespace p2p
