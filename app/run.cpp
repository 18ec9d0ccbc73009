// The program behind the entry points: acts on the command-line options, or with none runs the
// console session on the standard streams.
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "batch.h"
#include "command_line.h"
#include "console.h"
#include "line_editor.h"
#include "node_pool.h"
#include "standard_streams.h"
#include "terminal.h"

namespace p2p {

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
        std::_Exit(kExitOutOfMemory);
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

// Says on standard error that memory ran out, as `exhausted` tells, and gives the status.
int reportOutOfMemory(const std::bad_alloc& exhausted) {
    // A pool that holds as many nodes as its chunk indexes can reach says so in its own words:
    // memory may well be free.
    if (const auto* tooMany = dynamic_cast<const TooManyNodes*>(&exhausted)) {
        std::string line = "postfix2prefix: ";
        line += tooMany->what();
        line += '\n';
        std::fputs(line.c_str(), stderr);
    } else {
        std::fputs(kOutOfMemory, stderr);
    }
    return kExitOutOfMemory;
}

// What was taken in and not read goes back to the descriptor, where it can: the next reader of a
// file starts just after the last byte read.
void giveBack(std::optional<StandardInput>& input) {
    if (input) {
        input->pubsync();
    }
}

// Runs the session, as a filter where `request` says so, over `input` and `output`.
int runSession(const Request& request, StandardInput& input, StandardOutput& output) {
    std::istream in(&input);
    std::ostream out(&output);
    // At a terminal that can have one, lines are read through a line editor, which draws the
    // prompt itself.
    Display display = displayForStandardOutput();
    std::unique_ptr<LineEditor> editor;
    if (terminalTakesLineEditor()) {
        editor = LineEditor::open(request.batch ? "" : utf8Prompt());
    }
    if (editor) {
        in.rdbuf(editor.get());
        display.writePrompt = [](std::ostream& /*out*/) {};
    }
    return request.batch ? runBatch(in, out, std::cerr, display, request.views)
                         : runConsole(in, out, display, request.views);
}

// Acts on the command line, or runs the session, over `input` and `output`, and says on
// standard error why either stream failed.
int runRequest(CommandLine& commandLine, StandardInput& input, StandardOutput& output) {
    int status = 0;
    try {
        std::ostream out(&output);
        const Request request = handleCommandLine(commandLine.words(), out, std::cerr,
                                                  displayForStandardError(), commandLine.form());
        status = request.exitStatus ? *request.exitStatus : runSession(request, input, output);
    } catch (const std::ios_base::failure& failure) {
        // Nothing more is read, and what was written stays as it is.
        output.pubsync();
        reportStreamFailure("cannot read standard input", failure.code());
        return kExitStreamFailed;
    }
    if (status == kExitStreamFailed) {
        reportStreamFailure("cannot write standard output", output.error());
    }
    return status;
}

}  // namespace

// The standard streams are read and written through buffers of the program's own, over the
// descriptors: input arrives in blocks of whatever the device has ready, never waiting for more
// than the user has typed, and a failed read or write is told by its reason. On Windows the
// descriptors stay in text mode, as the platform has them: each line end is written to the
// console as CR LF, CR LF typed arrives as one line end, and a Ctrl+Z (byte 0x1A) ends the input,
// from a console and from a pipe alike. The GBK prompt's bytes pass through unchanged.
int run(CommandLine& commandLine) {
    std::set_terminate(onTerminate);
    std::optional<StandardInput> input;  // made inside the guard, seen by its handler
    try {
        // Making the buffers is the program's first allocation, so it stands inside the guard.
        input.emplace();
        StandardOutput output;
        const int status = runRequest(commandLine, *input, output);
        giveBack(input);
        return status;
    } catch (const std::bad_alloc& exhausted) {
        // The trees are already freed by unwinding, and the session's unread bytes are back in
        // the input's buffer; output written so far stays as it was.
        giveBack(input);
        return reportOutOfMemory(exhausted);
    }
}

}  // namespace p2p
