// The line editor at a terminal, on libedit, the BSD-licensed editline library; a build without
// it has none, and reads a terminal as any other file.
#include "line_editor.h"

#ifdef P2P_LINE_EDITOR

#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "input_reader.h"
#include "key_reader_posix.h"
#include "line_signals_posix.h"

// libedit's settings and history take variable arguments, as its C interface has them.
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)

namespace p2p {

namespace {

// The terminal the editor reads: standard input, as el_init is given it.
constexpr int kTerminal = STDIN_FILENO;

// Puts the terminal in `mode`, once what is written has reached it.
void setTerminalMode(const termios& mode) {
    while (tcsetattr(kTerminal, TCSADRAIN, &mode) < 0 && errno == EINTR) {
    }
}

// The most lines recalled: a session's worth, in bounded memory.
constexpr int kHistoryLines = 1000;

// Makes a locale the calling thread's for as long as it lives. The editor decodes keys and
// measures the prompt in the terminal's character set, while the program's own locale, by which
// nothing else is read or written, stays as it is.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    ThreadLocale(ThreadLocale&&) = delete;
    ThreadLocale& operator=(ThreadLocale&&) = delete;
    ~ThreadLocale() { uselocale(previous_); }

private:
    locale_t previous_;
};

// A UTF-8 locale for characters: the one every glibc has built in, or else the user's own.
locale_t utf8Locale() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (locale == locale_t{}) {
        locale = newlocale(LC_CTYPE_MASK, "", locale_t{});
    }
    return locale;
}

// A stream in memory for what libedit says on its error stream while it starts: only an
// unknown terminal makes it say anything there.
class CaughtErrors {
public:
    CaughtErrors() : file_(open_memstream(&text_, &size_)) {}
    CaughtErrors(const CaughtErrors&) = delete;
    CaughtErrors& operator=(const CaughtErrors&) = delete;
    CaughtErrors(CaughtErrors&&) = delete;
    CaughtErrors& operator=(CaughtErrors&&) = delete;
    ~CaughtErrors() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        std::free(text_);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    }

    [[nodiscard]] FILE* file() const { return file_; }

    // Whether anything was said.
    [[nodiscard]] bool any() { return file_ != nullptr && std::fflush(file_) == 0 && size_ > 0; }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    FILE* file_;
};

// Whether a line is worth recalling: two characters or more besides blanks, so that the answers
// to the question (y, n) and lone digits, quicker typed than recalled, do not stand between the
// expressions. The line is UTF-8: a character is a byte that does not go on a character before
// it; blanks are the engine's.
bool worthRecalling(std::string_view line) {
    int characters = 0;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0U) != 0x80U && !InputReader::isBlank(byte)) {
            ++characters;
        }
    }
    return characters >= 2;
}

// Ctrl+D: on an empty line the end of input, as a terminal has it, with nothing shown; on a
// character, deletes it.
unsigned char endOrDelete(EditLine* editor, int /*key*/) {
    const LineInfo* line = el_line(editor);
    if (line->buffer == line->lastchar) {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
        return CC_ERROR;
    }
    el_cursor(editor, 1);
    el_deletestr(editor, 1);
    return CC_REFRESH;
}

}  // namespace

struct LineEditor::Library final : KeyWait {
    Library(locale_t characters, std::string_view promptText, KeyReader keyReader)
        : locale(characters), prompt(promptText), keys(std::move(keyReader)) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&&) = delete;
    Library& operator=(Library&&) = delete;
    ~Library() override {
        {
            const ThreadLocale scope(locale);
            if (editor != nullptr) {
                el_end(editor);  // puts the terminal back as it found it
            }
            if (history != nullptr) {
                history_end(history);
            }
        }
        freelocale(locale);  // no longer the thread's
    }

    static Library& of(EditLine* editor) {
        void* data = nullptr;
        el_get(editor, EL_CLIENTDATA, &data);
        return *static_cast<Library*>(data);
    }

    // The prompt for the line being read: the program's prompt until the first line is read,
    // and nothing after it, so that a line that goes on an expression stands at the margin.
    static char* promptFor(EditLine* editor) {
        Library& library = of(editor);
        return library.firstLineRead ? library.none.data() : library.prompt.data();
    }

    // Reads a character for the editor, as libedit's own reader does: 1, 0 at the end of input,
    // or -1 with the reason in errno.
    static int readCharacter(EditLine* editor, wchar_t* character) {
        Library& library = of(editor);
        termios mode{};
        library.editing.reset();
        if (tcgetattr(kTerminal, &mode) == 0) {
            library.editing = mode;
        }
        return library.keys.read(*character, library);
    }

    // Does what the signals caught call for (kTakenSignals), between two keys: one that ends or
    // stops the program has the terminal as it was before the line first; after a stop, or a
    // continue, the terminal is the editor's again and the line is drawn anew; a change of size
    // is the editor's to know, so that it draws the line to the new width.
    void handleSignals() override {
        signals->deliverPending();
        const CaughtSignals caught = LineSignals::take();
        if (!caught.any()) {
            return;
        }
        bool redraw = false;
        for (const TakenSignal taken : kTakenSignals) {
            if (!caught.has(taken.number)) {
                continue;
            }
            if (handsOver(taken.action)) {
                if (signals->before()) {
                    setTerminalMode(*signals->before());
                }
                signals->handOver(taken.number);
            } else if (taken.action == SignalAction::resize) {
                el_resize(editor);
            }
            redraw = true;
        }
        if (redraw) {
            if (editing) {
                setTerminalMode(*editing);
            }
            el_set(editor, EL_REFRESH);
        }
    }

    [[nodiscard]] const sigset_t& waitingMask() const override { return signals->waitingMask(); }

    locale_t locale;
    EditLine* editor = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string prompt;
    std::string none;
    bool firstLineRead = false;
    KeyReader keys;
    LineSignals* signals = nullptr;  // while a line is read
    std::optional<termios> editing;  // the editor's mode, while a key is read
};

std::unique_ptr<LineEditor> LineEditor::open(std::string_view prompt) {
    std::optional<KeyReader> keys = KeyReader::open(kTerminal);
    if (!keys) {
        return nullptr;
    }
    const locale_t locale = utf8Locale();
    if (locale == locale_t{}) {
        return nullptr;
    }
    auto library = std::make_unique<Library>(locale, prompt, std::move(*keys));
    const ThreadLocale scope(locale);
    library->history = history_init();
    {
        // libedit takes a terminal it finds no description of for one that cannot move its
        // cursor, and says so at the start on its error stream: such a terminal gets no editor,
        // and standard error stays as it is.
        CaughtErrors errors;
        if (errors.file() == nullptr) {
            return nullptr;
        }
        library->editor = el_init("postfix2prefix", stdin, stdout, errors.file());
        if (library->editor != nullptr) {
            el_set(library->editor, EL_SETFP, 2, stderr);
        }
        if (library->history == nullptr || library->editor == nullptr || errors.any()) {
            return nullptr;
        }
    }
    EditLine* const editor = library->editor;
    history(library->history, &library->event, H_SETSIZE, kHistoryLines);
    history(library->history, &library->event, H_SETUNIQUE, 1);
    el_set(editor, EL_CLIENTDATA, library.get());
    el_set(editor, EL_PROMPT, &Library::promptFor);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_HIST, history, library->history);
    // Keys are read here, where the signals that come while the editor waits are dealt with
    // (LineSignals); libedit's own handling of them would pass them on to the whole process
    // group.
    el_set(editor, EL_GETCFN, static_cast<el_rfunc_t>(&Library::readCharacter));
    // The keys that the terminal's own description may not name: Home, End and Delete as the
    // common terminals send them.
    for (const char* home : {"\033[H", "\033OH", "\033[1~", "\033[7~"}) {
        el_set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
    }
    for (const char* end : {"\033[F", "\033OF", "\033[4~", "\033[8~"}) {
        el_set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
    }
    el_set(editor, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
    // Through the wide interface, which keeps the name and help it is given where the narrow
    // one copies them and never frees the copies.
    el_wset(editor, EL_ADDFN, L"p2p-end-or-delete", L"End of input on an empty line, or delete",
            &endOrDelete);
    el_set(editor, EL_BIND, "^D", "p2p-end-or-delete", nullptr);
    return std::unique_ptr<LineEditor>(new LineEditor(std::move(library)));
}

LineEditor::LineEditor(std::unique_ptr<Library> library) : library_(std::move(library)) {}

LineEditor::~LineEditor() = default;

LineEditor::int_type LineEditor::underflow() {
    const ThreadLocale scope(library_->locale);
    int count = 0;
    const char* line = nullptr;
    {
        LineSignals signals(kTerminal);
        library_->signals = &signals;
        line = el_gets(library_->editor, &count);
        library_->signals = nullptr;
    }
    if (line == nullptr || count <= 0) {
        if (count < 0) {
            throw std::ios_base::failure("cannot read standard input",
                                         std::error_code(errno, std::generic_category()));
        }
        return traits_type::eof();
    }
    library_->firstLineRead = true;
    line_.assign(line, static_cast<std::size_t>(count));
    std::string_view text = line_;
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (worthRecalling(text)) {
        const std::string entry(text);
        history(library_->history, &library_->event, H_ENTER, entry.c_str());
    }
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
}

}  // namespace p2p

// NOLINTEND(cppcoreguidelines-pro-type-vararg)

#else

namespace p2p {

struct LineEditor::Library {};

std::unique_ptr<LineEditor> LineEditor::open(std::string_view /*prompt*/) {
    return nullptr;
}

LineEditor::LineEditor(std::unique_ptr<Library> library) : library_(std::move(library)) {}

LineEditor::~LineEditor() = default;

LineEditor::int_type LineEditor::underflow() {
    return traits_type::eof();
}

}  // namespace p2p

#endif
