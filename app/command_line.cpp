// The command-line options, their texts, and how an unknown argument is shown.
#include "command_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "quoting.h"
#include "show.h"
#include "step_record.h"

namespace p2p {

namespace {

// Adjacent literals joined into one text at compile time. The two #ifdef blocks keep it in step
// with the build: the editing keys are described only where P2P_LINE_EDITOR is set, and /? is
// listed only under P2P_SLASH_HELP, the same macro that makes isHelp accept it. In the printf
// example, \\n puts a backslash and an n on the screen, not a line end.
constexpr std::string_view kHelp =
    "Usage: postfix2prefix [OPTION]...\n"
    "Converts arithmetic expressions from postfix (reverse Polish) to prefix (Polish) form.\n"
    "\n"
    "Type an expression of single digits 0-9 and the operators + - * / with its operands\n"
    "first, and end it with the letter e: 12+3*e is written back as *+123. Blanks and line\n"
    "ends may stand anywhere. A character outside these gives 'Unknow Character!', and an\n"
    "expression that does not reduce to one operand gives 'Syntactic Error!'. After each\n"
    "expression the program asks 'Try again?(y/n)': any answer but y or Y ends it, and so\n"
    "does the end of input (Ctrl+D at the start of a line on a terminal, twice in the middle\n"
    "of one; Ctrl+Z, then Enter, at the start of a line in a Windows console).\n"
    "\n"
#ifdef P2P_LINE_EDITOR
    "At a terminal whose character set is UTF-8, lines are edited as they are typed: Left,\n"
    "Right, Home, End, Backspace and Delete edit the line, Up and Down recall the earlier\n"
    "lines, and Ctrl+D on an empty line ends the input.\n"
    "\n"
#endif
    "With --batch the program is a filter instead: each line is one expression, with or\n"
    "without its e, written back as one line; blank lines are skipped. A line that fails\n"
    "writes nothing to standard output and its number and message to standard error,\n"
    "and the lines after it go on; the status is then 3:\n"
    "  $ printf '12+3*\\n1x\\n5\\n' | postfix2prefix --batch\n"
    "  *+123\n"
    "  postfix2prefix: line 2: Unknow Character!\n"
    "  5\n"
    "\n"
    "Options:\n"
    "  -b, --batch     read one expression a line, write one result a line, no prompt\n"
    "                  and no question\n"
    "  -t, --tree      after each converted expression, draw it as a tree; 12+3*e gives\n"
    "                    *+123\n"
    "                    *\n"
    "                    +-- +\n"
    "                    |   +-- 1\n"
    "                    |   `-- 2\n"
    "                    `-- 3\n"
    "  -s, --steps     show each character of an expression with the operand stack\n"
    "                  after it, bottom to top, each operand in prefix form; 12+3*e gives\n"
    "                      1   1\n"
    "                      2   1 2\n"
    "                      +   +12\n"
    "                      3   +12 3\n"
    "                      *   *+123\n"
    "                    *+123\n"
#ifdef P2P_SLASH_HELP
    "  -h, --help, /?  show this help and exit\n"
#else
    "  -h, --help      show this help and exit\n"
#endif
    "  --version       show the version and exit\n"
    "  --              end the options\n"
    "\n"
    "Give -t and -s apart (-ts is not taken as both). A drawing stops after 100 nodes,\n"
    "and the steps after 100 characters, saying so; the conversion goes on.\n"
    "\n"
    "Exit status:\n"
    "  0   the session ended normally, or this help or the version was written\n"
    "  1   standard input could not be read, or standard output could not be written\n"
    "  2   memory ran out\n"
    "  3   with --batch, some line failed to convert (the others were written)\n"
    "  64  an unknown argument was given\n";

// Both 100s are typed into kHelp as plain text, so changing either constant stops the build here
// until the help and this check are changed with it.
static_assert(kMaxDrawnNodes == 100 && kMaxShownSteps == 100, "the limits the help names");

// P2P_VERSION has to expand to a string literal, since it is joined to its neighbours at compile
// time.
constexpr std::string_view kVersion = "postfix2prefix " P2P_VERSION "\n";
constexpr std::string_view kEndOfOptions = "--";

// /? is help where the system's own commands take it (the build says so).
bool isHelp(std::string_view argument) {
#ifdef P2P_SLASH_HELP
    // In a build without P2P_SLASH_HELP this test is left out, and /? is refused like any other
    // unknown argument.
    if (argument == "/?") {
        return true;
    }
#endif
    return argument == "--help" || argument == "-h";
}

bool isVersion(std::string_view argument) {
    return argument == "--version";
}

bool isTree(std::string_view argument) {
    return argument == "--tree" || argument == "-t";
}

bool isSteps(std::string_view argument) {
    return argument == "--steps" || argument == "-s";
}

bool isBatch(std::string_view argument) {
    return argument == "--batch" || argument == "-b";
}

// The one gate for what counts as known: a new option must be added here as well as read in
// handleCommandLine, or it is refused before it is looked at. Each test compares the whole
// argument, so -ts matches none of them.
bool isOption(std::string_view argument) {
    return isHelp(argument) || isVersion(argument) || isTree(argument) || isSteps(argument) ||
           isBatch(argument);
}

}  // namespace

// Never inlined into main: there it leaves main too large for the optimiser to inline the
// session beside it, and the session's loop then takes 4% more instructions (callgrind, 10^6
// operands).
[[gnu::noinline]] Request handleCommandLine(std::span<const char* const> commandLine,
                                            std::ostream& out, std::ostream& err,
                                            const ErrorDisplay& errorDisplay, Utf8Form form) {
    // A program may be started without even its own name.
    const auto arguments = commandLine.empty() ? commandLine : commandLine.subspan(1);
    // Compares text, not pointers, as kEndOfOptions is a string_view. Only the first -- ends the
    // options; a second one falls among the operands and is refused.
    const auto end = std::ranges::find(arguments, kEndOfOptions);
    const auto options = std::span(arguments.begin(), end);
    // The -- itself belongs to neither part: "-t -- x" gives the options -t and the operand x,
    // while "-t --" leaves no operands and is accepted. Without a --, end + 1 would point past the
    // range, so an empty span of the same type is taken instead.
    const auto operands =
        end == arguments.end() ? options.last(0) : std::span(end + 1, arguments.end());
    // Everything is checked before anything is acted on, so "--help x" is a usage error and writes
    // no help.
    const auto unknown = std::ranges::find_if_not(options, isOption);
    if (unknown != options.end() || !operands.empty()) {
        // Names the first offender in command-line order, since options stand before operands.
        // When no option is unknown, the condition above guarantees that operands.front() exists.
        const char* argument = unknown != options.end() ? *unknown : operands.front();
        errorDisplay.writeText(err, "postfix2prefix: unknown argument " +
                                        quoted(argument, errorDisplay.unicode, form) +
                                        "; see 'postfix2prefix --help'\n");
        err.flush();
        return {kExitUsage, {}};
    }
    // The first of the two wins: "--version -h" writes the version, and "-t --help" writes the
    // help with -t ignored.
    const auto text = std::ranges::find_if(
        options, [](std::string_view argument) { return isHelp(argument) || isVersion(argument); });
    if (text != options.end()) {
        // The flush comes before the stream is tested below, so that a write failing only when the
        // buffer is emptied still gives kExitStreamFailed.
        out << (isHelp(*text) ? kHelp : kVersion) << std::flush;
        return {out ? kExitSuccess : kExitStreamFailed, {}};
    }
    // No exit status means the session is to run. Order and repeats make no difference: "-t -b -t"
    // asks for the same as "-b -t", and no options at all leave all three false.
    return {std::nullopt,
            {.tree = std::ranges::any_of(options, isTree),
             .steps = std::ranges::any_of(options, isSteps)},
            std::ranges::any_of(options, isBatch)};
}

}  // namespace p2p
