// The command-line options, their texts, and how an unknown argument is shown.
#include "options.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "show.h"

namespace p2p {

namespace {

// Turns the command line into a Request: either an exit status, when an unknown argument was
// refused or the help or version written, or the views and mode for a session. Control runs from
// handleCommandLine through small predicates, one an option, which compare whole words. An
// argument to be refused goes through quoted, which decodes it character by character and escapes
// what could disturb the terminal or cannot be shown there. utf8FromUtf16 stands apart: a caller
// with a UTF-16 command line converts it first, since everything else here works on UTF-8 bytes.
// Nothing is kept between calls.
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
#ifdef _WIN32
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

// The help spells both limits out as text, so a change to either constant stops the build here
// until the wording above follows it.
static_assert(kMaxDrawnNodes == 100 && kMaxShownSteps == 100, "the limits the help names");

// P2P_VERSION must expand to a string literal, as it is joined to its neighbours when compiled.
constexpr std::string_view kVersion = "postfix2prefix " P2P_VERSION "\n";
constexpr std::string_view kEndOfOptions = "--";

bool isHelp(std::string_view argument) {
#ifdef _WIN32
    // Elsewhere than on Windows this word is no option and is refused like any unknown argument.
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

// The one test of what is accepted: an option with a predicate of its own that is not named here
// as well is refused before handleCommandLine looks for it.
bool isOption(std::string_view argument) {
    return isHelp(argument) || isVersion(argument) || isTree(argument) || isSteps(argument) ||
           isBatch(argument);
}

// A character of valid UTF-8 at the start of some bytes, and how many bytes it takes.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;  // 0 where no valid UTF-8 character starts there
};

// Needs at least one byte, as the lead is read unchecked. Bytes beyond the first character are
// ignored, so the caller can pass all the rest of its text.
Utf8Character decodeUtf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t least = 0;  // the smallest character of that length: shorter forms are not UTF-8
    if (lead < 0x80) {
        return {lead, 1};
    }
    // The bytes 0x80 to 0xC1 and those above 0xF4 match no branch: they are continuation bytes, or
    // leads that could only start an overlong form or a code beyond 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) {
        return {};
    }
    // The mask keeps the lead's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82
    // AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
    char32_t code = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return {};
        }
        code = (code << 6U) | (byte(i) & 0x3FU);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The lead alone does not settle these: E0 80 80 is well formed but yields 0, below 0x800; F4
    // 90 80 80 yields 0x110000; ED A0 80 yields the surrogate 0xD800.
    if (code < least || code > 0x10FFFF || surrogate) {
        return {};
    }
    return {code, length};
}

// Whether a character may act on the terminal it is shown on, or on the text around it: control
// characters, C1 ones included, and those that reorder or break lines of text.
bool actsOnText(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Writes exactly `digits` lower-case digits, highest first, with leading zeros: 0x1B in two digits
// takes shifts 4 and 0 and gives 1b. Higher bits of a wider value would be dropped, so callers
// choose a width that holds it.
void appendHex(std::string& text, std::uint32_t value, int digits) {
    constexpr std::string_view kHex = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kHex[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
}

// Appends the escape of a character that is not shown as it is.
void appendEscape(std::string& text, char32_t c) {
    switch (c) {
        case '\'':
            text += "\\'";
            return;
        case '\\':
            text += "\\\\";
            return;
        case '\n':
            text += "\\n";
            return;
        case '\t':
            text += "\\t";
            return;
        case '\r':
            text += "\\r";
            return;
        default:
            break;
    }
    // The fixed widths keep an escape apart from a hex digit that follows it. Here \x stands only
    // for codes below 0x80, while quoted uses it for stray bytes, which are 0x80 or more, so the
    // two never look alike.
    if (c < 0x80) {
        text += "\\x";
        appendHex(text, c, 2);
    } else if (c <= 0xFFFF) {
        text += "\\u";
        appendHex(text, c, 4);
    } else {
        text += "\\U";
        appendHex(text, c, 8);
    }
}

}  // namespace

std::string quoted(std::string_view argument, bool unicode) {
    std::string text = "'";
    for (std::size_t i = 0; i < argument.size();) {
        const Utf8Character character = decodeUtf8(argument.substr(i));
        // Only one byte is consumed, so decoding resumes at the very next one and a valid
        // character after a broken sequence is still shown. A cut-off E2 82 gives \xe2\x82.
        if (character.length == 0) {
            text += "\\x";
            appendHex(text, static_cast<unsigned char>(argument[i]), 2);
            ++i;
            continue;
        }
        const char32_t c = character.code;
        // The quote and the backslash are escaped too, so that the closing quote and the escapes
        // cannot be mistaken for characters of the argument.
        if (actsOnText(c) || c == '\'' || c == '\\' || (c >= 0x80 && !unicode)) {
            appendEscape(text, c);
        } else {
            text += argument.substr(i, character.length);
        }
        i += character.length;
    }
    text += '\'';
    return text;
}

// A surrogate without its partner is encoded as a three-byte character: 0xD800 gives ED A0 80.
// That is not valid UTF-8, so quoted shows it byte by byte.
std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string text;
    text.reserve(utf16.size());
    const auto append = [&](std::uint32_t bits, unsigned shift, unsigned marker) {
        text += static_cast<char>(marker | ((bits >> shift) & 0x3FU));
    };
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t c = utf16[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written as F0 9F 98 80. The extra step of `i` skips the low half, which would
            // otherwise be encoded again.
            c = 0x10000 + ((c - 0xD800) << 10U) + (utf16[i + 1] - 0xDC00U);
            ++i;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0U | (c >> 6U));
            append(c, 0, 0x80);
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0U | (c >> 12U));
            append(c, 6, 0x80);
            append(c, 0, 0x80);
        } else {
            text += static_cast<char>(0xF0U | (c >> 18U));
            append(c, 12, 0x80);
            append(c, 6, 0x80);
            append(c, 0, 0x80);
        }
    }
    return text;
}

// Never inlined into main: there it leaves main too large for the optimiser to inline the
// session beside it, and the session's loop then takes 4% more instructions (callgrind, 10^6
// operands).
[[gnu::noinline]] Request handleCommandLine(std::span<const char* const> commandLine,
                                            std::ostream& out, std::ostream& err,
                                            const ErrorDisplay& errorDisplay) {
    // A program may be started without even its own name.
    const auto arguments = commandLine.empty() ? commandLine : commandLine.subspan(1);
    // The search compares text, not pointers, because kEndOfOptions is a string_view. Only the
    // first "--" ends the options; a second one is an operand.
    const auto end = std::ranges::find(arguments, kEndOfOptions);
    const auto options = std::span(arguments.begin(), end);
    const auto operands =
        end == arguments.end() ? options.last(0) : std::span(end + 1, arguments.end());
    // This comes before help and version are looked for, so --help beside an unknown word is still
    // refused. The program takes no operands, so whatever follows "--" is refused as well, even a
    // word spelled like an option; a bare "--" passes.
    const auto unknown = std::ranges::find_if_not(options, isOption);
    if (unknown != options.end() || !operands.empty()) {
        const char* argument = unknown != options.end() ? *unknown : operands.front();
        errorDisplay.writeText(err, "postfix2prefix: unknown argument " +
                                        quoted(argument, errorDisplay.unicode) +
                                        "; see 'postfix2prefix --help'\n");
        err.flush();
        return {kExitUsage, {}};
    }
    // Help or version wins over the session options wherever it stands, and the first of the two
    // decides which text is written.
    const auto text = std::ranges::find_if(
        options, [](std::string_view argument) { return isHelp(argument) || isVersion(argument); });
    if (text != options.end()) {
        // The flush makes a failed write show in the state of `out` before the next line turns
        // that state into the status.
        out << (isHelp(*text) ? kHelp : kVersion) << std::flush;
        return {out ? kExitSuccess : kExitStreamFailed, {}};
    }
    // An empty status tells the caller to run a session. Order and repetition of the options make
    // no difference, since each is only looked for.
    return {std::nullopt,
            {.tree = std::ranges::any_of(options, isTree),
             .steps = std::ranges::any_of(options, isSteps)},
            std::ranges::any_of(options, isBatch)};
}

}  // namespace p2p
