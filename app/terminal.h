// The one place that knows the platform's console or terminal: how the prompt and drawings reach
// the user when standard output is one.
#pragma once

#include "console.h"
#include "options.h"

namespace p2p {

// How the session is shown on standard output. A Windows console gets the prompt and drawings as
// wide characters, which it shows right at every code page; a terminal whose locale's character
// set is UTF-8 gets them in UTF-8. Both get box-drawing characters in drawings. Pipes, files and
// every other terminal get the GBK prompt and drawings in plain ASCII.
Display displayForStandardOutput();

// How an unknown argument is shown on standard error: a Windows console gets it as wide
// characters, and a terminal whose locale's character set is not UTF-8 gets every character
// beyond ASCII as an escape. Pipes, files and UTF-8 terminals get UTF-8.
ErrorDisplay displayForStandardError();

}  // namespace p2p
