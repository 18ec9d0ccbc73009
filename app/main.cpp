// Entry point: acts on the command-line options, or with none runs the console session on the
// standard streams.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <span>

#include "console.h"
#include "options.h"
#include "terminal.h"

namespace {

constexpr const char* kOutOfMemory = "postfix2prefix: out of memory\n";

// Memory can run out so early that the runtime cannot make even the std::bad_alloc to throw: it
// then calls std::terminate with no exception in flight. Nothing else in this program calls it
// that way (its own hard stops abort), so that case ends as any other exhausted memory does. An
// exception that escapes, which would be a fault of the program, is named and aborts as usual.
[[noreturn]] void onTerminate() noexcept {
    const std::exception_ptr escaped = std::current_exception();
    if (escaped == nullptr) {
        std::fputs(kOutOfMemory, stderr);
        std::_Exit(p2p::kExitOutOfMemory);
    }
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
        std::fputs("postfix2prefix: unexpected exception: ", stderr);
        std::fputs(error.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("postfix2prefix: unexpected exception\n", stderr);
    }
    std::abort();
}

}  // namespace

// On Windows the standard streams stay in text mode, as the platform has them: each line end is
// written to the console as CR LF, CR LF typed arrives as one line end, and a Ctrl+Z (byte 0x1A)
// ends the input, from a console and from a pipe alike. The GBK prompt's bytes pass through
// unchanged.
int main(int argc, char* argv[]) {
    std::set_terminate(onTerminate);
    try {
        // Unsynchronised standard streams keep their own buffers: input arrives in blocks of
        // whatever the device has ready, never waiting for more than the user has typed. Making
        // those buffers is the program's first allocation, so it stands inside the guard too.
        std::ios::sync_with_stdio(false);
        const std::span<const char* const> commandLine(argv, static_cast<std::size_t>(argc));
        if (const auto status = p2p::handleCommandLine(commandLine, std::cout, std::cerr)) {
            return *status;
        }
        return p2p::runConsole(std::cin, std::cout, p2p::promptWriterForStandardOutput());
    } catch (const std::bad_alloc&) {
        // The trees are already freed by unwinding; output written so far stays as it was.
        std::fputs(kOutOfMemory, stderr);
        return p2p::kExitOutOfMemory;
    }
}
