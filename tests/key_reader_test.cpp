// Tests of the line editor's key reader on a pseudo-terminal of the test's own, without libedit:
// the characters it makes of the bytes typed, a signal that comes while it waits, and the
// terminal's own open file description left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "key_reader_posix.h"

namespace p2p {
namespace {

// A pseudo-terminal in raw mode: what is written to `master` is read, byte for byte, from
// `terminal`.
class PseudoTerminal {
public:
    PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        std::array<char, 128> name{};
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name.data(), name.size()) != 0) {
            return;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        terminal_ = ::open(name.data(), O_RDWR | O_NOCTTY);
        termios mode{};
        if (terminal_ >= 0 && tcgetattr(terminal_, &mode) == 0) {
            cfmakeraw(&mode);
            tcsetattr(terminal_, TCSANOW, &mode);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    PseudoTerminal(PseudoTerminal&&) = delete;
    PseudoTerminal& operator=(PseudoTerminal&&) = delete;
    ~PseudoTerminal() {
        for (const int descriptor : {terminal_, master_}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }

    [[nodiscard]] bool opened() const { return terminal_ >= 0; }
    [[nodiscard]] int terminal() const { return terminal_; }

    void type(std::string_view keys) const {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The bytes typed and not yet read.
    [[nodiscard]] int waiting() const {
        int count = -1;
        ioctl(terminal_, FIONREAD, &count);
        return count;
    }

private:
    int master_;
    int terminal_ = -1;
};

// A user of the reader that counts its calls, does `onCall` with the count, and waits with the
// calling thread's mask.
class CountingWait final : public KeyWait {
public:
    CountingWait() { pthread_sigmask(SIG_SETMASK, nullptr, &mask_); }

    void handleSignals() override {
        ++calls;
        if (onCall) {
            onCall(calls);
        }
    }
    [[nodiscard]] const sigset_t& waitingMask() const override { return mask_; }

    void letIn(int signal) { sigdelset(&mask_, signal); }

    int calls = 0;
    std::function<void(int)> onCall;

private:
    sigset_t mask_{};
};

// UTF-8 as the calling thread's locale, as the editor reads keys, for as long as it lives.
class Utf8Thread {
public:
    Utf8Thread()
        : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})), previous_(uselocale(locale_)) {}
    Utf8Thread(const Utf8Thread&) = delete;
    Utf8Thread& operator=(const Utf8Thread&) = delete;
    Utf8Thread(Utf8Thread&&) = delete;
    Utf8Thread& operator=(Utf8Thread&&) = delete;
    ~Utf8Thread() {
        uselocale(previous_);
        freelocale(locale_);
    }

    [[nodiscard]] bool made() const { return locale_ != locale_t{}; }

private:
    locale_t locale_;
    locale_t previous_;
};

struct Typed {
    const char* name;
    std::string_view keys;
    wchar_t character;
};

TEST(KeyReaderTest, MakesOneCharacterOfTheBytesTyped) {
    const Utf8Thread utf8;
    ASSERT_TRUE(utf8.made());
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.opened());
    const std::optional<KeyReader> keys = KeyReader::open(pty.terminal());
    ASSERT_TRUE(keys.has_value());
    const std::array cases{
        Typed{"ASCII", "a", L'a'},
        Typed{"two bytes", "\xC3\xA9", L'\u00E9'},
        Typed{"three bytes", "\xE4\xBD\xA0", L'\u4F60'},
        Typed{"a lone byte dropped",
              "\xFF"
              "b",
              L'b'},
        Typed{"a sequence broken off by ASCII",
              "\xE4\xBD"
              "c",
              L'c'},
        Typed{"a sequence broken off by another", "\xE4\xC3\xA9", L'\u00E9'},
    };
    for (const Typed& typed : cases) {
        SCOPED_TRACE(typed.name);
        pty.type(typed.keys);
        CountingWait wait;
        // A reader that wants more bytes than were typed reads this one, and fails the case.
        wait.onCall = [&pty, &typed](int calls) {
            if (static_cast<std::size_t>(calls) > typed.keys.size()) {
                pty.type("?");
            }
        };
        wchar_t character = L'\0';
        EXPECT_EQ(keys->read(character, wait), 1);
        EXPECT_EQ(character, typed.character);
        EXPECT_EQ(pty.waiting(), 0);
    }
}

// The reader's descriptor is its own: the terminal's open file description, which every
// process started from the same shell shares, stays blocking.
TEST(KeyReaderTest, LeavesTheTerminalsDescriptionAsItWas) {
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.opened());
    const int flags = fcntl(pty.terminal(), F_GETFL);
    const std::optional<KeyReader> keys = KeyReader::open(pty.terminal());
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(fcntl(pty.terminal(), F_GETFL), flags);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
}

TEST(KeyReaderTest, OpensNothingButATerminal) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    EXPECT_FALSE(KeyReader::open(ends[0]).has_value());
    close(ends[0]);
    close(ends[1]);
}

extern "C" void p2pIgnoreSignal(int /*signal*/) {}

// A signal blocked but for the wait ends the wait, and is handled before the key that comes
// after it is read. Without it, the key typed after five seconds ends the read, and is not the
// one expected.
TEST(KeyReaderTest, ASignalEndsTheWaitAndIsHandledBeforeTheKey) {
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.opened());
    const std::optional<KeyReader> keys = KeyReader::open(pty.terminal());
    ASSERT_TRUE(keys.has_value());
    struct sigaction ours {};
    ours.sa_handler = &p2pIgnoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &ours, &previous), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, &usr1, &mask);
    CountingWait wait;
    wait.letIn(SIGUSR1);
    wait.onCall = [&pty](int calls) {
        if (calls == 2) {
            pty.type("k");
        }
    };
    std::promise<void> read;
    const pthread_t reader = pthread_self();
    std::thread sender([&pty, &read, reader] {
        pthread_kill(reader, SIGUSR1);
        if (read.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            pty.type("x");
        }
    });
    wchar_t character = L'\0';
    const int got = keys->read(character, wait);
    read.set_value();
    sender.join();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(character, L'k');
    EXPECT_EQ(wait.calls, 2);
}

}  // namespace
}  // namespace p2p
