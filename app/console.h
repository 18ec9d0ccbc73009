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

// Shows the prompt to the user: through `out`, or straight to the device behind it, after
// flushing `out`. A writer that cannot write the prompt sets `out`'s badbit, so that the
// session ends as after any failed write.
using PromptWriter = void (*)(std::ostream& out);

// The prompt as GBK bytes, as the program writes it into pipes and files, and to terminals whose
// character set is not UTF-8. app/terminal.h chooses another form for a console or a terminal.
void writeGbkPrompt(std::ostream& out);

// Converts postfix expressions read from `in`, writing the prompt with `writePrompt` and
// everything else to `out`, until an answer to the try-again question is not 'y' or 'Y'.
// Returns the exit status.
int runConsole(std::istream& in, std::ostream& out, PromptWriter writePrompt = writeGbkPrompt);

}  // namespace p2p
