// Chooses how the prompt and drawings are shown, from what standard output is. Nothing else of the
// program depends on the platform's console or terminal.
#include "terminal.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#endif

namespace p2p {

namespace {

#ifdef _WIN32

// "Input the Express(" and the Chinese words of the prompt, as the console's own characters.
constexpr wchar_t kWidePrompt[] = L"Input the Express(\u8F93\u5165 'e'\u6807\u8BC6\u7ED3\u675F):";
constexpr DWORD kWidePromptLength = sizeof kWidePrompt / sizeof kWidePrompt[0] - 1;
static_assert(kWidePromptLength == 30);

// Writes wide characters to the console behind the standard handle `which`, after whatever `out`
// holds.
void writeConsole(DWORD which, std::ostream& out, const wchar_t* text, DWORD length) {
    out.flush();
    DWORD written = 0;
    if (!out || WriteConsoleW(GetStdHandle(which), text, length, &written, nullptr) == 0 ||
        written != length) {
        out.setstate(std::ios::badbit);
    }
}

void writeConsolePrompt(std::ostream& out) {
    writeConsole(STD_OUTPUT_HANDLE, out, kWidePrompt, kWidePromptLength);
}

// Line ends go out as CR LF, as the C runtime writes them to the console in text mode.
void writeConsoleTextTo(DWORD which, std::ostream& out, std::string_view utf8) {
    std::wstring wide;
    for (std::size_t start = 0; start < utf8.size();) {
        const std::size_t end = std::min(utf8.find('\n', start), utf8.size());
        const std::string_view line = utf8.substr(start, end - start);
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        const std::size_t at = wide.size();
        wide.resize(at + static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                            wide.data() + at, length);
        if (end < utf8.size()) {
            wide += L"\r\n";
        }
        start = end + 1;
    }
    writeConsole(which, out, wide.data(), static_cast<DWORD>(wide.size()));
}

void writeConsoleText(std::ostream& out, std::string_view utf8) {
    writeConsoleTextTo(STD_OUTPUT_HANDLE, out, utf8);
}

void writeErrorConsoleText(std::ostream& err, std::string_view utf8) {
    writeConsoleTextTo(STD_ERROR_HANDLE, err, utf8);
}

bool isConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

#else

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

#endif

}  // namespace

Display displayForStandardOutput() {
#ifdef _WIN32
    if (isConsole(STD_OUTPUT_HANDLE)) {
        return {writeConsolePrompt, true, writeConsoleText};
    }
#else
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const bool echoes = terminal && isatty(STDIN_FILENO) == 1;
    if (terminal && localeIsUtf8()) {
        return {writeUtf8Prompt, true, writeUtf8, echoes};
    }
    if (echoes) {
        return {.echoesInput = true};
    }
#endif
    return {};
}

bool terminalTakesLineEditor() {
#ifdef _WIN32
    return false;
#else
    const char* terminal = std::getenv("TERM");
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 && terminal != nullptr &&
           *terminal != '\0' && std::strcmp(terminal, "dumb") != 0 && localeIsUtf8();
#endif
}

std::string_view utf8Prompt() {
#ifdef _WIN32
    return {};
#else
    return kUtf8Prompt;
#endif
}

ErrorDisplay displayForStandardError() {
#ifdef _WIN32
    if (isConsole(STD_ERROR_HANDLE)) {
        return {true, writeErrorConsoleText};
    }
#else
    if (isatty(STDERR_FILENO) == 1 && !localeIsUtf8()) {
        return {false, writeUtf8};
    }
#endif
    return {};
}

}  // namespace p2p
