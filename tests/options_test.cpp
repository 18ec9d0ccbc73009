// Tests of the command line in-process, for what the end-to-end table cannot reach: a start
// without even the program's name, and a text that cannot be written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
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
        EXPECT_EQ(request.exitStatus, std::nullopt) << commandLine.size() << " words";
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
        EXPECT_EQ(handleCommandLine(commandLine, out, err).exitStatus, test::kStatusOutputFailed)
            << option;
        EXPECT_EQ(err.str(), "") << option;
    }
}

// Only valid UTF-8 for characters that act on nothing stands as it is, and beyond ASCII only where
// the device shows it; everything else is escaped, character by character, or byte by byte where
// the bytes are not UTF-8, so that nothing in an argument can act on the terminal it is shown on.
TEST(Quoted, EscapesWhatCouldActOnATerminal) {
    const struct {
        std::string_view argument;
        std::string_view shown;       // where the device shows every character
        std::string_view shownAscii;  // where it shows ASCII only
    } cases[] = {
        {"plain-1", "'plain-1'", "'plain-1'"},
        {"", "''", "''"},
        {"it's \\", "'it\\'s \\\\'", "'it\\'s \\\\'"},
        {"\x1b[2J\x7f", "'\\x1b[2J\\x7f'", "'\\x1b[2J\\x7f'"},
        {"a\nb\tc\r", "'a\\nb\\tc\\r'", "'a\\nb\\tc\\r'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'", "'caf\\u00e9'"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd", "'\xe4\xbd\xa0\xe5\xa5\xbd'", "'\\u4f60\\u597d'"},
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'", "'\\U0001f600'"},
        {"\xc2\x9b", "'\\u009b'", "'\\u009b'"},  // a C1 control character
        {"\xe2\x80\xae"
         "evil",
         "'\\u202eevil'", "'\\u202eevil'"},  // right-to-left override
        {"\xe2\x81\xa6\xe2\x80\x8f\xe2\x80\xa8", "'\\u2066\\u200f\\u2028'",
         "'\\u2066\\u200f\\u2028'"},  // isolate, mark, line separator
        // Format characters, which show nothing or reorder what follows, each run's ends among
        // them: a soft hyphen, zero-width space and joiner, word joiner, invisible plus,
        // byte-order mark, an Egyptian format control, a language tag, a cancel tag.
        {"a\xc2\xad\xe2\x80\x8b\xe2\x80\x8d"
         "b",
         "'a\\u00ad\\u200b\\u200db'", "'a\\u00ad\\u200b\\u200db'"},
        {"\xe2\x81\xa0\xe2\x81\xa4\xef\xbb\xbf", "'\\u2060\\u2064\\ufeff'",
         "'\\u2060\\u2064\\ufeff'"},
        {"\xf0\x93\x90\xbf\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "'\\U0001343f\\U000e0001\\U000e007f'",
         "'\\U0001343f\\U000e0001\\U000e007f'"},
        {"\xe2\x80\xa9", "'\\u2029'", "'\\u2029'"},  // the paragraph separator
        // Their neighbours are characters that show: the registered sign after the soft hyphen,
        // an en quad before the zero-width space, superscript zero after U+206F, and the
        // replacement character.
        {"\xc2\xae\xe2\x80\x80\xe2\x81\xb0\xef\xbf\xbd",
         "'\xc2\xae\xe2\x80\x80\xe2\x81\xb0\xef\xbf\xbd'", "'\\u00ae\\u2000\\u2070\\ufffd'"},
        {"\xc0\xaf", "'\\xc0\\xaf'", "'\\xc0\\xaf'"},                // an overlong '/'
        {"\xe0\x9f\xbf", "'\\xe0\\x9f\\xbf'", "'\\xe0\\x9f\\xbf'"},  // an overlong U+07FF
        {"\xf0\x8f\xbf\xbf", "'\\xf0\\x8f\\xbf\\xbf'",
         "'\\xf0\\x8f\\xbf\\xbf'"},                                  // an overlong U+FFFF
        {"\xed\xa0\x80", "'\\xed\\xa0\\x80'", "'\\xed\\xa0\\x80'"},  // a surrogate
        {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'", "'\\xf4\\x90\\x80\\x80'"},  // past U+10FFFF
        {"\xe4\xb8", "'\\xe4\\xb8'", "'\\xe4\\xb8'"},                              // cut short
        {"\xff", "'\\xff'", "'\\xff'"},
    };
    for (const auto& [argument, shown, shownAscii] : cases) {
        EXPECT_EQ(quoted(argument), shown);
        EXPECT_EQ(quoted(argument, false), shownAscii);
        // Generalized UTF-8 differs only where a surrogate's form stands.
        if (argument.find("\xed\xa0\x80") == std::string_view::npos) {
            EXPECT_EQ(quoted(argument, true, Utf8Form::generalized), shown);
        }
    }
}

// In generalized UTF-8, as a Windows command line arrives, a surrogate that was not one of a pair
// in UTF-16 is shown by its code; its overlong forms are not UTF-8 of any kind.
TEST(Quoted, ShowsASurrogateOfGeneralizedUtf8ByItsCode) {
    const struct {
        std::string_view argument;
        std::string_view shown;
    } cases[] = {
        {"a\xed\xa0\x80"
         "b",
         "'a\\ud800b'"},
        {"\xed\xbf\xbf\xed\xb0\x80", "'\\udfff\\udc00'"},
        {"\xf0\x8d\xa0\x80", "'\\xf0\\x8d\\xa0\\x80'"},  // U+D800 in four bytes
        {"\xe0\x9f\xbf", "'\\xe0\\x9f\\xbf'"},
    };
    for (const auto& [argument, shown] : cases) {
        EXPECT_EQ(quoted(argument, true, Utf8Form::generalized), shown);
        EXPECT_EQ(quoted(argument, false, Utf8Form::generalized), shown);
    }
}

// Windows gives the command line in UTF-16: every character comes out in UTF-8, and a surrogate
// that is not one of a pair keeps its code, in generalized UTF-8, which quoted() shows by code.
TEST(Utf8FromUtf16, KeepsEveryCodeUnit) {
    const struct {
        std::u16string_view utf16;
        std::string_view utf8;
    } cases[] = {
        {u"", ""},
        {u"--tree", "--tree"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u4f60\u597d", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {u"\u202eevil",
         "\xe2\x80\xae"
         "evil"},
        {u"\U0001f600", "\xf0\x9f\x98\x80"},
        {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        {std::u16string_view(u"a\xd800"
                             u"b",
                             3),
         "a\xed\xa0\x80"
         "b"},  // a high surrogate alone
        {std::u16string_view(u"\xdc00\xd800", 2), "\xed\xb0\x80\xed\xa0\x80"},  // the wrong order
        {std::u16string_view(u"\xdbff\xdfff", 2), "\xf4\x8f\xbf\xbf"},          // the last pair
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(utf8FromUtf16(utf16), utf8);
    }
    const std::string lone = utf8FromUtf16(std::u16string_view(u"\xd800", 1));
    EXPECT_EQ(quoted(lone, true, Utf8Form::generalized), "'\\ud800'");
}

// An unknown argument is shown as the error display says: escaped for a device that shows ASCII
// only, and written through the display's writer.
TEST(CommandLine, AnUnknownArgumentIsShownAsTheErrorDisplaySays) {
    const std::vector<const char*> commandLine{"postfix2prefix", "caf\xc3\xa9"};
    for (const bool unicode : {true, false}) {
        std::ostringstream out;
        std::ostringstream err;
        const ErrorDisplay display{unicode, [](std::ostream& stream, std::string_view utf8) {
                                       stream << "<" << utf8 << ">";
                                   }};
        EXPECT_EQ(handleCommandLine(commandLine, out, err, display).exitStatus, kExitUsage);
        EXPECT_EQ(err.str(), unicode ? "<postfix2prefix: unknown argument 'caf\xc3\xa9'; see "
                                       "'postfix2prefix --help'\n>"
                                     : "<postfix2prefix: unknown argument 'caf\\u00e9'; see "
                                       "'postfix2prefix --help'\n>");
        EXPECT_EQ(out.str(), "");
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
