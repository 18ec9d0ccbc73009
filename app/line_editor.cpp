// The line editor at a terminal, on libedit, the BSD-licensed editline library; a build without
// it has none, and reads a terminal as any other file.
#include "line_editor.h"

#ifdef P2P_LINE_EDITOR

#include <histedit.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <ios>
#include <system_error>

// libedit's settings and history take variable arguments, as its C interface has them.
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)

namespace p2p {

namespace {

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

// Whether a line is worth recalling: two characters or more besides blanks, so that the answers
// to the question (y, n) and lone digits, quicker typed than recalled, do not stand between the
// expressions.
bool worthRecalling(std::string_view line) {
    int characters = 0;
    for (const char c : line) {
        if (c != ' ' && (c < '\t' || c > '\r')) {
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
        const ThreadLocale scope(locale);
        if (editor != nullptr) {
            el_end(editor);  // puts the terminal back as it found it
        }
        if (history != nullptr) {
            history_end(history);
        }
        freelocale(locale);
    }

    // The prompt for the line being read: the program's prompt until the first line is read,
    // and nothing after it, so that a line that goes on an expression stands at the margin.
    static char* promptFor(EditLine* editor) {
        void* data = nullptr;
        el_get(editor, EL_CLIENTDATA, &data);
        auto* library = static_cast<Library*>(data);
        return library->firstLineRead ? library->none.data() : library->prompt.data();
    }

    locale_t locale;
    EditLine* editor = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string prompt;
    std::string none;
    bool firstLineRead = false;
};

std::unique_ptr<LineEditor> LineEditor::open(std::string_view prompt) {
    const locale_t locale = utf8Locale();
    if (locale == locale_t{}) {
        return nullptr;
    }
    auto library = std::make_unique<Library>(locale, prompt);
    const ThreadLocale scope(locale);
    library->history = history_init();
    library->editor = el_init("postfix2prefix", stdin, stdout, stderr);
    if (library->history == nullptr || library->editor == nullptr) {
        return nullptr;
    }
    EditLine* const editor = library->editor;
    history(library->history, &library->event, H_SETSIZE, kHistoryLines);
    history(library->history, &library->event, H_SETUNIQUE, 1);
    el_set(editor, EL_CLIENTDATA, library.get());
    el_set(editor, EL_PROMPT, &Library::promptFor);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_HIST, history, library->history);
    // The terminal is put back as it was when a signal stops or ends the program mid-line.
    el_set(editor, EL_SIGNAL, 1);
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
    const char* line = el_gets(library_->editor, &count);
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
