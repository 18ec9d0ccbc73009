// The program as a whole, behind each platform's entry point (main_posix.cpp, main_windows.cpp):
// the command line, then the session on the standard streams.
#pragma once

#include <span>

#include "quoting.h"

namespace p2p {

// The command line as a platform's entry point holds it.
class CommandLine {
public:
    explicit CommandLine(Utf8Form form) : form_(form) {}
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
    CommandLine(CommandLine&&) = delete;
    CommandLine& operator=(CommandLine&&) = delete;
    virtual ~CommandLine() = default;

    // The words in UTF-8, the program's name first. Called once, inside the program's guard
    // against exhausted memory, since making them may allocate.
    virtual std::span<const char* const> words() = 0;
    // How the words' bytes are read when one is shown.
    [[nodiscard]] Utf8Form form() const noexcept { return form_; }

private:
    Utf8Form form_;
};

// Acts on the command line, or runs the session on the standard streams, and gives the exit
// status. Exhausted memory, wherever it happens, ends the program with kExitOutOfMemory, and a
// file on standard input is left just after the last byte read on every way out, that one too.
int run(CommandLine& commandLine);

}  // namespace p2p
