// The command-line options and their texts.
#include "options.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "console.h"

namespace p2p {

namespace {

constexpr std::string_view kHelp =
    "Usage: postfix2prefix [OPTION]\n"
    "Converts arithmetic expressions from postfix (reverse Polish) to prefix (Polish) form.\n"
    "\n"
    "Type an expression of single digits 0-9 and the operators + - * / with its operands\n"
    "first, and end it with the letter e: 12+3*e is written back as *+123. Blanks and line\n"
    "ends may stand anywhere. A character outside these gives 'Unknow Character!', and an\n"
    "expression that does not reduce to one operand gives 'Syntactic Error!'. After each\n"
    "expression the program asks 'Try again?(y/n)': any answer but y or Y ends it, and so\n"
    "does the end of input (Ctrl+D on a terminal; Ctrl+Z, then Enter, at the start of a\n"
    "line in a Windows console).\n"
    "\n"
    "Options:\n"
#ifdef _WIN32
    "  -h, --help, /?  show this help and exit\n"
    "  --version       show the version and exit\n"
#else
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
#endif
    "\n"
    "Exit status:\n"
    "  0   the session ended normally, or this help or the version was written\n"
    "  1   standard output could not be written\n"
    "  2   memory ran out\n"
    "  64  an unknown argument was given\n";

constexpr std::string_view kVersion = "postfix2prefix " P2P_VERSION "\n";

bool isHelp(std::string_view argument) {
#ifdef _WIN32
    if (argument == "/?") {
        return true;
    }
#endif
    return argument == "--help" || argument == "-h";
}

bool isVersion(std::string_view argument) {
    return argument == "--version";
}

bool isOption(std::string_view argument) {
    return isHelp(argument) || isVersion(argument);
}

}  // namespace

std::optional<int> handleCommandLine(std::span<const char* const> commandLine, std::ostream& out,
                                     std::ostream& err) {
    // A program may be started without even its own name.
    const auto arguments = commandLine.empty() ? commandLine : commandLine.subspan(1);
    if (arguments.empty()) {
        return std::nullopt;
    }
    const auto unknown = std::ranges::find_if_not(arguments, isOption);
    if (unknown != arguments.end()) {
        err << "postfix2prefix: unknown argument '" << *unknown
            << "'; see 'postfix2prefix --help'\n";
        return kExitUsage;
    }
    out << (isHelp(arguments.front()) ? kHelp : kVersion) << std::flush;
    return out ? kExitSuccess : kExitOutputFailed;
}

}  // namespace p2p
