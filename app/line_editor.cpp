// The line editor at a terminal, on libedit, the BSD-licensed editline library; a build without
// it has none, and reads a terminal as any other file.
#include "line_editor.h"

#ifdef P2P_LINE_EDITOR

#include <histedit.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <ios>
#include <optional>
#include <system_error>

#include "input_reader.h"

// libedit's settings and history take variable arguments, as its C interface has them.
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)

namespace {

// The signals caught while a line is read and not yet dealt with, one bit per signal number. A
// signal handler may safely write nothing but a static volatile sig_atomic_t, so this is the one
// variable the whole process shares: the handler only sets its signal's bit, and the editor
// reads and clears the bits while the signals are blocked, so that the two never meet halfway.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile std::sig_atomic_t caughtSignals = 0;

constexpr std::sig_atomic_t bitOf(int signal) {
    return static_cast<std::sig_atomic_t>(1 << signal);
}

}  // namespace

extern "C" {
// Notes the signal, and nothing more: what it calls for is done between two keys.
static void p2pNoteSignal(int signal) {
    caughtSignals = caughtSignals | bitOf(signal);
}
}

namespace p2p {

namespace {

// The terminal the editor reads: standard input, as el_init is given it.
constexpr int kTerminal = STDIN_FILENO;

// The signals the editor takes over while it reads a line: those that end the program, the stop
// from the terminal's keyboard and the continue after it, and the terminal's change of size.
constexpr std::array kTaken{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
static_assert(std::ranges::all_of(kTaken, [](int signal) { return signal >= 1 && signal < 31; }),
              "every signal taken over has a bit of its own in a sig_atomic_t");

// The signals caught since the last call, taken and cleared; called with them blocked.
std::sig_atomic_t takeCaughtSignals() {
    const std::sig_atomic_t caught = caughtSignals;
    caughtSignals = 0;
    return caught;
}

// Puts the terminal in `mode`, once what is written has reached it.
void setTerminalMode(const termios& mode) {
    while (tcsetattr(kTerminal, TCSADRAIN, &mode) < 0 && errno == EINTR) {
    }
}

// While it lives, a line is being read, and the signals of kTaken are the editor's: each is
// caught, noted and kept blocked but while the editor waits for a key, so that it is dealt with
// between keys, where libedit's state is whole. A signal the program was told to ignore (a
// background job's SIGINT, nohup's SIGHUP) stays ignored. When it ends, the handlers and the mask
// it found are back, and a signal that ends or stops the program and was caught but not yet dealt
// with is raised again, for them.
class LineSignals {
public:
    LineSignals() {
        sigset_t taken{};
        sigemptyset(&taken);
        for (const int signal : kTaken) {
            sigaddset(&taken, signal);
        }
        pthread_sigmask(SIG_BLOCK, &taken, &waitingMask_);
        taken_ = taken;
        ours_.sa_handler = &p2pNoteSignal;
        ours_.sa_mask = taken;
        ours_.sa_flags = 0;  // no SA_RESTART: the wait for a key ends, and the signal is seen
        takeCaughtSignals();
        for (std::size_t i = 0; i < kTaken.size(); ++i) {
            sigaction(kTaken[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler !=
                SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-union-access)
                sigaction(kTaken[i], &ours_, nullptr);
            }
        }
        termios mode{};
        if (tcgetattr(kTerminal, &mode) == 0) {
            before_ = mode;
        }
    }
    LineSignals(const LineSignals&) = delete;
    LineSignals& operator=(const LineSignals&) = delete;
    LineSignals(LineSignals&&) = delete;
    LineSignals& operator=(LineSignals&&) = delete;
    ~LineSignals() {
        const std::sig_atomic_t left = takeCaughtSignals();
        for (std::size_t i = 0; i < kTaken.size(); ++i) {
            sigaction(kTaken[i], &previous_[i], nullptr);
        }
        for (const int signal : kTaken) {
            if ((left & bitOf(signal)) != 0 && signal != SIGCONT && signal != SIGWINCH) {
                raise(signal);
            }
        }
        pthread_sigmask(SIG_SETMASK, &waitingMask_, nullptr);
    }

    // The signal mask to wait for a key with: the program's own, without the editor's blocks.
    [[nodiscard]] const sigset_t& waitingMask() const { return waitingMask_; }

    // The terminal's mode before the line was read, if it has one.
    [[nodiscard]] const std::optional<termios>& before() const { return before_; }

    // Lets the signals that came while keys were still waiting reach the handler now: a wait
    // that finds a key ready ends before it looks at the signals, so that typing ahead, or a
    // paste, would hold them back until the line ends.
    void deliverPending() const {
        sigset_t pending;
        sigpending(&pending);
        for (const int signal : kTaken) {
            if (sigismember(&pending, signal) == 1 && sigismember(&waitingMask_, signal) == 0) {
                pthread_sigmask(SIG_SETMASK, &waitingMask_, nullptr);
                pthread_sigmask(SIG_BLOCK, &taken_, nullptr);
                return;
            }
        }
    }

    // Hands a caught `signal` to the disposition it had before: by default it ends the program,
    // or stops it until it is continued. Returns once the program goes on (continued, or a
    // handler of its own took the signal), with the signal the editor's again.
    void handOver(int signal) {
        std::size_t i = 0;
        while (kTaken[i] != signal) {
            ++i;
        }
        sigaction(signal, &previous_[i], nullptr);
        raise(signal);  // to this process alone, pending until unblocked
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
        sigaction(signal, &ours_, nullptr);
    }

private:
    std::array<struct sigaction, kTaken.size()> previous_{};
    struct sigaction ours_ {};
    sigset_t taken_{};
    sigset_t waitingMask_{};
    std::optional<termios> before_;
};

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

struct LineEditor::Library {
    Library(locale_t characters, std::string_view promptText)
        : locale(characters), prompt(promptText) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&&) = delete;
    Library& operator=(Library&&) = delete;
    ~Library() {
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
    // or -1 with the reason in errno. While it waits, it deals with the signals that come, and a
    // terminal left non-blocking is waited for as a blocking one is.
    static int readCharacter(EditLine* editor, wchar_t* character) {
        Library& library = of(editor);
        termios editing{};
        const bool hasMode = tcgetattr(kTerminal, &editing) == 0;
        std::array<char, MB_LEN_MAX> bytes{};
        std::size_t held = 0;  // the bytes of a character begun
        for (;;) {
            library.signals->deliverPending();
            library.dealWithSignals(hasMode ? &editing : nullptr);
            pollfd ready{kTerminal, POLLIN, 0};
            if (ppoll(&ready, 1, nullptr, &library.signals->waitingMask()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            const ssize_t got = ::read(kTerminal, &bytes[held], 1);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                    continue;
                }
                return -1;
            }
            if (got == 0) {
                *character = L'\0';
                return 0;
            }
            ++held;
            for (;;) {
                std::mbstate_t state{};
                const std::size_t size = std::mbrtowc(character, bytes.data(), held, &state);
                if (size == static_cast<std::size_t>(-2)) {  // a character begun: read on
                    if (held == bytes.size()) {
                        errno = EILSEQ;
                        return -1;
                    }
                    break;
                }
                if (size != static_cast<std::size_t>(-1)) {
                    return 1;
                }
                // Not a character: a lone byte is dropped; of a sequence broken off, the byte
                // that broke it may begin the next.
                if (held == 1) {
                    held = 0;
                    break;
                }
                bytes[0] = bytes[held - 1];
                held = 1;
            }
        }
    }

    // Does what the signals caught call for, between two keys: one that ends or stops the
    // program has the terminal as it was before the line first; after a stop, or a continue,
    // the terminal is the editor's (`editing`) again and the line is drawn anew; a change of
    // size is the editor's to know, so that it draws the line to the new width.
    void dealWithSignals(const termios* editing) const {
        const std::sig_atomic_t caught = takeCaughtSignals();
        if (caught == 0) {
            return;
        }
        bool redraw = (caught & bitOf(SIGCONT)) != 0;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
            if ((caught & bitOf(signal)) != 0) {
                if (signals->before()) {
                    setTerminalMode(*signals->before());
                }
                signals->handOver(signal);
                redraw = true;
            }
        }
        if ((caught & bitOf(SIGWINCH)) != 0) {
            el_resize(editor);
            redraw = true;
        }
        if (redraw) {
            if (editing != nullptr) {
                setTerminalMode(*editing);
            }
            el_set(editor, EL_REFRESH);
        }
    }

    locale_t locale;
    EditLine* editor = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string prompt;
    std::string none;
    bool firstLineRead = false;
    LineSignals* signals = nullptr;  // while a line is read
};

std::unique_ptr<LineEditor> LineEditor::open(std::string_view prompt) {
    const locale_t locale = utf8Locale();
    if (locale == locale_t{}) {
        return nullptr;
    }
    auto library = std::make_unique<Library>(locale, prompt);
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
        LineSignals signals;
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
