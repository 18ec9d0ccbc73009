// The filter: one expression a line in, one prefix form a line out, and each line that fails
// told on the error stream with its number, as tools that text is piped through do.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "console.h"

namespace p2p {

// Converts every line of `in` as one postfix expression: no prompt and no question. A line ends
// at a line feed, or at the end of input; an 'e' may stand before its end, followed by nothing
// but blanks. Blanks are skipped anywhere, and a line of blanks alone is skipped whole. Each
// converted line writes its prefix form and a line end to `out` (with what `views` asks for, as
// `display` shows it); a line that fails writes nothing to `out`, and
// "postfix2prefix: line N: MESSAGE" to `err`, and the next line goes on. Returns kExitSuccess
// when every line converted, kExitLinesFailed when any failed, and kExitStreamFailed as soon as
// `out` cannot be written. `out` is flushed whenever reading would wait for input, so a filter
// on the far side of a pipe sees each answer before it sends more. A read that fails throws, as
// in runConsole; when this returns, `in` is left where reading stopped. `liveNodesLeft`, where
// given, is set as runConsole sets it.
int runBatch(std::istream& in, std::ostream& out, std::ostream& err, const Display& display = {},
             Views views = {}, std::size_t* liveNodesLeft = nullptr);

}  // namespace p2p
