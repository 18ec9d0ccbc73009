// How the session and an unknown argument are shown on Windows: as wide characters at a console,
// which shows them right at every code page; elsewhere (pipes, files) as the program's bytes.
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "terminal.h"

namespace p2p {

namespace {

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
    writeConsole(STD_OUTPUT_HANDLE, out, &kWidePrompt[0], kWidePromptLength);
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

}  // namespace

Display displayForStandardOutput() {
    if (isConsole(STD_OUTPUT_HANDLE)) {
        return {writeConsolePrompt, true, writeConsoleText};
    }
    return {};
}

// The console edits lines itself.
bool terminalTakesLineEditor() {
    return false;
}

std::string_view utf8Prompt() {
    return {};
}

ErrorDisplay displayForStandardError() {
    if (isConsole(STD_ERROR_HANDLE)) {
        return {true, writeErrorConsoleText};
    }
    return {};
}

}  // namespace p2p
