// Tests of the command line in-process, for what the end-to-end table cannot reach: a start
// without even the program's name, and a text that cannot be written.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "show.h"
#include "test_support.h"

namespace p2p {
namespace {

TEST(CommandLine, WithoutArgumentsLeavesTheSessionToRun) {
    for (const std::vector<const char*>& commandLine :
         {std::vector<const char*>{}, std::vector<const char*>{"postfix2prefix"}}) {
        std::ostringstream out;
        std::ostringstream err;
        const Request request = handleCommandLine(commandLine, out, err);
        EXPECT_EQ(request.status, std::nullopt) << commandLine.size() << " words";
        EXPECT_FALSE(request.views.tree || request.views.steps) << commandLine.size() << " words";
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "");
    }
}

TEST(CommandLine, TextThatCannotBeWrittenIsAFailedWrite) {
    for (const char* option : {"--help", "-h", "--version"}) {
        const std::vector<const char*> commandLine{"postfix2prefix", option};
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        std::ostringstream err;
        EXPECT_EQ(handleCommandLine(commandLine, out, err).status, test::kStatusOutputFailed)
            << option;
        EXPECT_EQ(err.str(), "") << option;
    }
}

// Only valid UTF-8 for characters that are not control characters stands as it is; every other
// byte is escaped, so that nothing in an argument can act on the terminal it is shown on.
TEST(Quoted, EscapesWhatCouldActOnATerminal) {
    const struct {
        std::string_view argument;
        std::string_view shown;
    } cases[] = {
        {"plain-1", "'plain-1'"},
        {"", "''"},
        {"it's \\", "'it\\'s \\\\'"},
        {"\x1b[2J\x7f", "'\\x1b[2J\\x7f'"},
        {"a\nb\tc\r", "'a\\nb\\tc\\r'"},
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "'\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80'"},
        {"\xc2\x9b", "'\\xc2\\x9b'"},                    // U+009B, a C1 control character
        {"\xc0\xaf", "'\\xc0\\xaf'"},                    // an overlong '/'
        {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},           // a surrogate
        {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // past U+10FFFF
        {"\xe4\xb8", "'\\xe4\\xb8'"},                    // cut short
        {"\xff", "'\\xff'"},
    };
    for (const auto& [argument, shown] : cases) {
        EXPECT_EQ(quoted(argument), shown);
    }
}

// A step shows a character of the input as an unknown argument shows it, byte for byte, without
// the quotes: only the quote and the backslash, which stand for themselves outside quotes, differ.
TEST(Quoting, AStepShowsAByteAsAnArgumentShowsIt) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const std::string shown = shownCharacter(c);
        if (c == '\'' || c == '\\') {
            EXPECT_EQ(shown, std::string(1, c));
        } else {
            EXPECT_EQ("'" + shown + "'", p2p::quoted(std::string_view(&c, 1))) << "byte " << byte;
        }
    }
}

}  // namespace
}  // namespace p2p
