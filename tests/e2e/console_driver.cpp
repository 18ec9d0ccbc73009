// A person at a Windows console, for the end-to-end tests: starts a program on the console this
// driver runs in, types keys into that console, and reads the screen back.
//
//   console_driver RESULT PROGRAM [arg:ARGUMENT]... STEP...
//
// Each ARGUMENT is passed to PROGRAM after a space, its escapes (as in the steps) undone: it must
// hold no blank and no quote. Each STEP is "type:TEXT", typed as key events (a
// line feed is the Enter key, U+001A is Ctrl+Z), or "screen:TEXT", which waits until the screen
// shows exactly TEXT: its rows with trailing blanks dropped, joined by line feeds, without the
// empty rows at the bottom. Both take the escapes \n, \\ and \uXXXX. RESULT receives, in UTF-8, the
// console's output code page, the last screen read and the program's exit status, or what went
// wrong.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kStepMilliseconds = 20000;  // a slow start under an emulator included
constexpr DWORD kPollMilliseconds = 25;

std::wstring unescape(const wchar_t* text) {
    std::wstring result;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        if (*c != L'\\') {
            result += *c;
        } else if (c[1] == L'n') {
            result += L'\n';
            ++c;
        } else if (c[1] == L'u' && std::wcslen(c) >= 6) {
            result +=
                static_cast<wchar_t>(std::wcstoul(std::wstring(c + 2, 4).c_str(), nullptr, 16));
            c += 5;
        } else if (c[1] != L'\0') {
            result += c[1];
            ++c;
        }
    }
    return result;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// What the screen buffer shows, as the steps compare it.
std::wstring readScreen(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output, &info) == 0) {
        return L"<no screen buffer>";
    }
    const auto width = static_cast<DWORD>(info.dwSize.X);
    std::vector<wchar_t> row(width);
    std::wstring screen;
    std::size_t keep = 0;  // the screen up to its last non-empty row
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (ReadConsoleOutputCharacterW(output, row.data(), width, COORD{0, y}, &read) == 0) {
            break;
        }
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        if (y > 0) {
            screen += L'\n';
        }
        screen += line;
        if (!line.empty()) {
            keep = screen.size();
        }
    }
    screen.resize(keep);
    return screen;
}

void typeKey(HANDLE input, wchar_t character) {
    INPUT_RECORD keys[2]{};
    for (int i = 0; i < 2; ++i) {
        KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
        keys[i].EventType = KEY_EVENT;
        key.bKeyDown = i == 0 ? TRUE : FALSE;
        key.wRepeatCount = 1;
        if (character == L'\n') {
            key.wVirtualKeyCode = VK_RETURN;
            key.uChar.UnicodeChar = L'\r';
        } else if (character == 0x1A) {
            key.wVirtualKeyCode = 'Z';
            key.dwControlKeyState = LEFT_CTRL_PRESSED;
            key.uChar.UnicodeChar = character;
        } else {
            const SHORT scan = VkKeyScanW(character);
            key.wVirtualKeyCode = static_cast<WORD>(scan == -1 ? 0 : scan & 0xFF);
            key.dwControlKeyState = (scan & 0x100) != 0 ? SHIFT_PRESSED : 0;
            key.uChar.UnicodeChar = character;
        }
        key.wVirtualScanCode =
            static_cast<WORD>(MapVirtualKeyW(key.wVirtualKeyCode, MAPVK_VK_TO_VSC));
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys, 2, &written);
}

HANDLE openConsole(const wchar_t* name) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

int finish(const wchar_t* resultPath, const std::string& result, int status) {
    FILE* file = _wfopen(resultPath, L"wb");
    if (file == nullptr) {
        return 3;
    }
    std::fwrite(result.data(), 1, result.size(), file);
    std::fclose(file);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc < 3) {
        std::fputs("usage: console_driver RESULT PROGRAM [arg:ARGUMENT]... STEP...\n", stderr);
        return 2;
    }
    const HANDLE input = openConsole(L"CONIN$");
    const HANDLE output = openConsole(L"CONOUT$");
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        return finish(argv[1], "error: no console\n", 1);
    }
    std::string result = "codepage " + std::to_string(GetConsoleOutputCP()) + "\n";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION program{};
    std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
    int first = 3;  // the first step after the program's arguments
    for (; first < argc && std::wstring_view(argv[first]).starts_with(L"arg:"); ++first) {
        commandLine += L" " + unescape(argv[first] + 4);
    }
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &program) == 0) {
        return finish(argv[1], result + "error: cannot start the program\n", 1);
    }

    std::wstring screen;
    for (int i = first; i < argc; ++i) {
        const std::wstring step = argv[i];
        const std::wstring text = unescape(step.c_str() + step.find(L':') + 1);
        if (step.rfind(L"type:", 0) == 0) {
            for (const wchar_t character : text) {
                typeKey(input, character);
            }
            continue;
        }
        const ULONGLONG deadline = GetTickCount64() + kStepMilliseconds;
        while ((screen = readScreen(output)) != text && GetTickCount64() < deadline) {
            Sleep(kPollMilliseconds);
        }
        if (screen != text) {
            TerminateProcess(program.hProcess, 99);
            return finish(argv[1],
                          result + "error: step " + std::to_string(i - first + 1) +
                              " timed out; the screen shows:\n" + utf8(screen) + "\n",
                          1);
        }
    }
    DWORD status = 0;
    if (WaitForSingleObject(program.hProcess, kStepMilliseconds) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(program.hProcess, &status) == 0) {
        TerminateProcess(program.hProcess, 99);
        return finish(argv[1], result + "error: the program did not end\n", 1);
    }
    return finish(
        argv[1],
        result + "screen\n" + utf8(readScreen(output)) + "\nexit " + std::to_string(status) + "\n",
        0);
}
