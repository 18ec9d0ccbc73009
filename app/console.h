// The console session: the prompt, the read loop, results and error messages, and the
// try-again question, over any pair of streams.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "exit_status.h"

namespace p2p {

// Shows the prompt to the user: through `out`, or straight to the device behind it, after
// flushing `out`. A writer that cannot write the prompt sets `out`'s badbit, so that the
// session ends as after any failed write.
using PromptWriter = void (*)(std::ostream& out);

// The prompt as GBK bytes, as the program writes it into pipes and files, and to terminals whose
// character set is not UTF-8. app/terminal.h chooses another form for a console or a terminal.
void writeGbkPrompt(std::ostream& out);

// Writes text given in UTF-8, a drawing, as the device behind `out` shows it: through `out`, or
// straight to the device after flushing `out`. Sets `out`'s badbit when it cannot.
using TextWriter = void (*)(std::ostream& out, std::string_view utf8);

// Writes the bytes of `utf8` through `out` as they are.
void writeUtf8(std::ostream& out, std::string_view utf8);

// How the session reaches the device behind its output. By default, as into a pipe or a file:
// the prompt in GBK bytes, and drawings in plain ASCII.
struct Display {
    PromptWriter writePrompt = writeGbkPrompt;
    bool boxDrawing = false;  // whether drawings may use box-drawing characters
    TextWriter writeText = writeUtf8;
    // Whether what is typed shows on the device, as on a terminal that input is read from. A line
    // handed over before its end (Ctrl+D in the middle of it) leaves the cursor after the text.
    bool echoesInput = false;
};

// What a learner asked to see besides each result. With neither, the session writes exactly what
// it always does.
struct Views {
    bool tree = false;   // each converted expression drawn as a tree, after its line
    bool steps = false;  // the operand stack after each character of an expression
};

// Converts postfix expressions read from `in`, writing the prompt and the drawings as `display`
// says and everything else to `out`, until an answer to the try-again question is not 'y' or
// 'Y'. Returns the exit status. A read that fails, which a stream buffer reports by throwing
// std::ios_base::failure, is not taken for the end of input: it goes on up, and the session ends
// there, the expression being read unconverted. When the session ends with a status, `in` is left
// where reading stopped; when it ends with an exception, input taken from `in`'s buffer and not
// yet read is given back to it as far as the buffer takes it. Where `liveNodesLeft` is given, it is
// set, when the session ends with a status, to the nodes of its converter still alive then: none,
// as every result is freed once written, and any other count is a leak that the tests catch in
// every build.
int runConsole(std::istream& in, std::ostream& out, const Display& display = {}, Views views = {},
               std::size_t* liveNodesLeft = nullptr);

}  // namespace p2p
