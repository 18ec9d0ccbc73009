// How the session and an unknown argument are shown on POSIX systems: from what the standard
// descriptors are, and the character set of the user's locale.
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "terminal.h"

namespace p2p {

namespace {

// "Input the Express(" and the Chinese words of the prompt, in UTF-8.
constexpr std::string_view kUtf8Prompt =
    "Input the Express("
    "\xE8\xBE\x93\xE5\x85\xA5"
    " 'e'"
    "\xE6\xA0\x87\xE8\xAF\x86\xE7\xBB\x93\xE6\x9D\x9F"
    "):";
static_assert(kUtf8Prompt.size() == 42);

void writeUtf8Prompt(std::ostream& out) {
    out.write(kUtf8Prompt.data(), static_cast<std::streamsize>(kUtf8Prompt.size()));
}

// The locale that the environment names for characters, as the C library chooses it.
std::string_view localeName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

// Whether a locale's name ends in the UTF-8 code set ("en_US.UTF-8", "de_DE.utf8@euro").
bool namesUtf8(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string codeset;
    for (const char c : name.substr(dot + 1, name.find('@', dot) - dot - 1)) {
        if (c != '-') {
            codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return codeset == "utf8";
}

// The character set of the user's locale, read through a locale object of its own so that the
// program's own locale, and with it how input is read, stays "C". A locale that this system
// has not installed still tells, by its name, what the terminal shows.
bool localeIsUtf8() {
    const locale_t users = newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (users == locale_t{}) {
        return namesUtf8(localeName());
    }
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, users), "UTF-8") == 0;
    freelocale(users);
    return utf8;
}

}  // namespace

Display displayForStandardOutput() {
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const bool echoes = terminal && isatty(STDIN_FILENO) == 1;
    if (terminal && localeIsUtf8()) {
        return {writeUtf8Prompt, true, writeUtf8, echoes};
    }
    if (echoes) {
        return {.echoesInput = true};
    }
    return {};
}

bool terminalTakesLineEditor() {
    const char* terminal = std::getenv("TERM");
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 && terminal != nullptr &&
           *terminal != '\0' && std::strcmp(terminal, "dumb") != 0 && localeIsUtf8();
}

std::string_view utf8Prompt() {
    return kUtf8Prompt;
}

ErrorDisplay displayForStandardError() {
    if (isatty(STDERR_FILENO) == 1 && !localeIsUtf8()) {
        return {false, writeUtf8};
    }
    return {};
}

}  // namespace p2p
