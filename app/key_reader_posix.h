// Keys read from a POSIX terminal one character at a time, each wait for a key open to signals,
// for the line editor; no editing library needed, so that a pseudo-terminal can test it alone.
#pragma once

#include <csignal>
#include <cwchar>
#include <optional>

namespace p2p {

// What the key reader asks of its user while no key is there.
class KeyWait {
public:
    KeyWait() = default;
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;
    KeyWait(KeyWait&&) = delete;
    KeyWait& operator=(KeyWait&&) = delete;
    virtual ~KeyWait() = default;

    // Deals with the signals caught; called before each wait, with them blocked.
    virtual void handleSignals() = 0;

    // The signal mask to wait with, which lets the caught signals in.
    [[nodiscard]] virtual const sigset_t& waitingMask() const = 0;
};

// The terminal opened again, for reading alone and non-blocking, so that no read ever waits with
// the signals blocked: where another process reads the same terminal and takes a key first, the
// read finds nothing and the reader waits again, open to signals. A descriptor of its own keeps
// O_NONBLOCK off the terminal's open file description, which the shell and every program started
// from it share.
class KeyReader {
public:
    // A reader of the terminal that `terminal` is; nullopt where it is not one or cannot be
    // opened again (a terminal that belongs to another user, say).
    static std::optional<KeyReader> open(int terminal);

    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;
    KeyReader(KeyReader&& other) noexcept;
    KeyReader& operator=(KeyReader&& other) noexcept;
    ~KeyReader();

    // Reads a character in the calling thread's locale: 1, 0 at the end of input, or -1 with the
    // reason in errno. A byte that begins no character is dropped.
    int read(wchar_t& character, KeyWait& wait) const;

private:
    explicit KeyReader(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace p2p
