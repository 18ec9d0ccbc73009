// Chooses how the prompt is shown, from what standard output is. Nothing else of the program
// depends on the platform's console or terminal.
#include "terminal.h"

#include <ostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#endif

namespace p2p {

namespace {

#ifdef _WIN32

// "Input the Express(" and the Chinese words of the prompt, as the console's own characters.
constexpr wchar_t kWidePrompt[] = L"Input the Express(\u8F93\u5165 'e'\u6807\u8BC6\u7ED3\u675F):";
constexpr DWORD kWidePromptLength = sizeof kWidePrompt / sizeof kWidePrompt[0] - 1;
static_assert(kWidePromptLength == 30);

void writeConsolePrompt(std::ostream& out) {
    out.flush();  // whatever the stream holds goes first
    DWORD written = 0;
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), kWidePrompt, kWidePromptLength, &written,
                      nullptr) == 0 ||
        written != kWidePromptLength) {
        out.setstate(std::ios::badbit);
    }
}

bool standardOutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

#else

// The character set of the user's locale, read through a locale object of its own so that the
// program's own locale, and with it how input is read, stays "C".
bool localeIsUtf8() {
    const locale_t users = newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (users == locale_t{}) {
        return false;
    }
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, users), "UTF-8") == 0;
    freelocale(users);
    return utf8;
}

#endif

}  // namespace

PromptWriter promptWriterForStandardOutput() {
#ifdef _WIN32
    return standardOutputIsConsole() ? writeConsolePrompt : writeGbkPrompt;
#else
    return isatty(STDOUT_FILENO) == 1 && localeIsUtf8() ? writeUtf8Prompt : writeGbkPrompt;
#endif
}

}  // namespace p2p
