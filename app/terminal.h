// The one place that knows the platform's console or terminal: how the prompt reaches the user
// when standard output is one.
#pragma once

#include "console.h"

namespace p2p {

// The prompt writer for standard output. A Windows console gets the prompt as wide characters,
// which it shows right at every code page; a terminal whose locale's character set is UTF-8
// gets it in UTF-8. Pipes, files and every other terminal get the GBK bytes.
PromptWriter promptWriterForStandardOutput();

}  // namespace p2p
