// Entry point: acts on the command-line options, or with none runs the console session on the
// standard streams.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "batch.h"
#include "console.h"
#include "line_editor.h"
#include "options.h"
#include "standard_streams.h"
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

// Says on standard error why standard input or output failed.
void reportStreamFailure(const char* what, std::error_code reason) {
    // One write of the whole line, so that it never tears where other writers share the stream.
    std::string line = "postfix2prefix: ";
    line += what;
    if (reason) {
        line += ": ";
        line += reason.message();
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

}  // namespace

// The standard streams are read and written through buffers of the program's own, over the
// descriptors: input arrives in blocks of whatever the device has ready, never waiting for more
// than the user has typed, and a failed read or write is told by its reason. On Windows the
// descriptors stay in text mode, as the platform has them: each line end is written to the
// console as CR LF, CR LF typed arrives as one line end, and a Ctrl+Z (byte 0x1A) ends the input,
// from a console and from a pipe alike. The GBK prompt's bytes pass through unchanged.
//
// On Windows the command line is taken as the system holds it, in UTF-16 (wmain, linked with
// -municode), and handed on in UTF-8, so that no character of an argument is lost to the
// console's code page.
#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
    std::set_terminate(onTerminate);
    try {
        // Making the buffers is the program's first allocation, so it stands inside the guard.
        p2p::StandardInput input;
        p2p::StandardOutput output;
        std::istream in(&input);
        std::ostream out(&output);
#ifdef _WIN32
        std::vector<std::string> words;
        std::vector<const char*> pointers;
        for (int i = 0; i < argc; ++i) {
            words.push_back(p2p::utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
        }
        for (const std::string& word : words) {
            pointers.push_back(word.c_str());
        }
        const std::span<const char* const> commandLine(pointers);
#else
        const std::span<const char* const> commandLine(argv, static_cast<std::size_t>(argc));
#endif
        const p2p::Request request =
            p2p::handleCommandLine(commandLine, out, std::cerr, p2p::displayForStandardError());
        // At a terminal that can have one, lines are read through a line editor, which draws the
        // prompt itself.
        p2p::Display display = p2p::displayForStandardOutput();
        std::unique_ptr<p2p::LineEditor> editor;
        if (!request.status && p2p::terminalTakesLineEditor()) {
            editor = p2p::LineEditor::open(request.batch ? "" : p2p::utf8Prompt());
        }
        if (editor) {
            in.rdbuf(editor.get());
            display.writePrompt = [](std::ostream& /*out*/) {};
        }
        int status = 0;
        try {
            if (request.status) {
                status = *request.status;
            } else {
                status = request.batch ? p2p::runBatch(in, out, std::cerr, display, request.views)
                                       : p2p::runConsole(in, out, display, request.views);
                // What was taken in and not read goes back to the descriptor, where it can: the
                // next reader of a file starts just after the last byte read.
                input.pubsync();
            }
        } catch (const std::ios_base::failure& failure) {
            // Nothing more is read, and what was written stays as it is.
            out.flush();
            reportStreamFailure("cannot read standard input", failure.code());
            return p2p::kExitStreamFailed;
        }
        if (status == p2p::kExitStreamFailed) {
            reportStreamFailure("cannot write standard output", output.error());
        }
        return status;
    } catch (const std::bad_alloc&) {
        // The trees are already freed by unwinding; output written so far stays as it was.
        std::fputs(kOutOfMemory, stderr);
        return p2p::kExitOutOfMemory;
    }
}
