// Entry point: runs the console session on the standard streams. Command-line arguments are
// ignored.
#include <iostream>
#include <new>

#include "console.h"

// On Windows the standard streams stay in text mode, as the platform has them: each line end is
// written to the console as CR LF, and CR LF typed arrives as one line end. The prompt's bytes
// pass through unchanged on every platform.
int main() {
    // Unsynchronised standard streams keep their own buffers: input arrives in blocks of
    // whatever the device has ready, never waiting for more than the user has typed.
    std::ios::sync_with_stdio(false);
    try {
        return p2p::runConsole(std::cin, std::cout);
    } catch (const std::bad_alloc&) {
        // The trees are already freed by unwinding; output written so far stays as it was.
        std::cerr << "postfix2prefix: out of memory\n";
        return p2p::kExitOutOfMemory;
    }
}
