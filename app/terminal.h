// The one place that knows the platform's console or terminal: how the prompt and drawings reach
// the user when standard output is one. Each platform has its own file: terminal_posix.cpp,
// terminal_windows.cpp.
#pragma once

#include <string_view>

#include "command_line.h"
#include "console.h"

namespace p2p {

// How the session is shown on standard output. A Windows console gets the prompt and drawings as
// wide characters, which it shows right at every code page; a terminal whose locale's character
// set is UTF-8 gets them in UTF-8. Both get box-drawing characters in drawings. Pipes, files and
// every other terminal get the GBK prompt and drawings in plain ASCII.
Display displayForStandardOutput();

// Whether lines typed at the terminal go through a line editor: standard input and output are
// both a terminal whose character set is UTF-8 and which can move its cursor (TERM names one,
// and not "dumb"). The editor draws the prompt itself, and must know how wide it shows, so a
// terminal of another character set, whose prompt is GBK bytes, is read as any file is; so is a
// terminal the editor's library has no entry for, or that cannot be opened again for reading
// (LineEditor::open says so). Never on Windows, whose console edits lines itself.
bool terminalTakesLineEditor();

// The prompt in UTF-8, as a terminal whose character set is UTF-8 shows it.
std::string_view utf8Prompt();

// How an unknown argument is shown on standard error: a Windows console gets it as wide
// characters, and a terminal whose locale's character set is not UTF-8 gets every character
// beyond ASCII as an escape. Pipes, files and UTF-8 terminals get UTF-8.
ErrorDisplay displayForStandardError();

}  // namespace p2p
