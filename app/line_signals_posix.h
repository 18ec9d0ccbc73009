// The signals a line editor takes over while it reads a line at a POSIX terminal, and the table
// of what each calls for: the one list that both catching them and giving them back read.
#pragma once

#include <termios.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <optional>

namespace p2p {

// What a signal caught while a line is read calls for, between two keys.
enum class SignalAction {
    end,     // the terminal's mode put back, then the program ends as the signal would end it
    stop,    // the terminal's mode put back, then stopped; when continued, the line redrawn
    redraw,  // the line drawn again, in the editor's mode
    resize,  // the line drawn again to the terminal's new width
};

struct TakenSignal {
    int number;
    SignalAction action;
};

// The signals the editor takes over, in the order it deals with them.
inline constexpr std::array kTakenSignals{
    TakenSignal{SIGINT, SignalAction::end},      TakenSignal{SIGTERM, SignalAction::end},
    TakenSignal{SIGHUP, SignalAction::end},      TakenSignal{SIGQUIT, SignalAction::end},
    TakenSignal{SIGTSTP, SignalAction::stop},    TakenSignal{SIGCONT, SignalAction::redraw},
    TakenSignal{SIGWINCH, SignalAction::resize},
};
static_assert(std::ranges::all_of(kTakenSignals,
                                  [](TakenSignal taken) {
                                      return taken.number >= 1 && taken.number < 31;
                                  }),
              "every signal taken over has a bit of its own in a sig_atomic_t");

// Whether the editor hands `action`'s signal to the disposition the program had, which ends or
// stops it.
constexpr bool handsOver(SignalAction action) {
    return action == SignalAction::end || action == SignalAction::stop;
}

// The signals caught and not yet dealt with, one bit per signal number.
class CaughtSignals {
public:
    explicit CaughtSignals(std::sig_atomic_t bits) : bits_(bits) {}

    [[nodiscard]] bool any() const { return bits_ != 0; }
    [[nodiscard]] bool has(int signal) const { return (bits_ & (1 << signal)) != 0; }

private:
    std::sig_atomic_t bits_;
};

// While it lives, a line is being read, and the signals of kTakenSignals are the editor's: each
// is caught, recorded and kept blocked except while the editor waits for a key, so that it is
// dealt with between keys, where the editor's state is whole. A signal the program was told to
// ignore (a background job's SIGINT, nohup's SIGHUP) stays ignored. When it ends, the handlers
// and the mask it found are back, and a signal that ends or stops the program and was caught but
// not yet dealt with is raised again, for them.
class LineSignals {
public:
    // `terminal` is the terminal whose mode is put back before the program ends or stops.
    explicit LineSignals(int terminal);
    LineSignals(const LineSignals&) = delete;
    LineSignals& operator=(const LineSignals&) = delete;
    LineSignals(LineSignals&&) = delete;
    LineSignals& operator=(LineSignals&&) = delete;
    ~LineSignals();

    // The signals caught since the last call, which are cleared; called with them blocked.
    static CaughtSignals take();

    // The signal mask to wait for a key with: the program's own, without the editor's blocks.
    [[nodiscard]] const sigset_t& waitingMask() const { return waitingMask_; }

    // The terminal's mode before the line was read, if it has one.
    [[nodiscard]] const std::optional<termios>& before() const { return before_; }

    // Lets the signals that came while keys were still waiting reach the handler now: a wait
    // that finds a key ready ends before it looks at the signals, so that typing ahead, or a
    // paste, would delay them until the line ends.
    void deliverPending() const;

    // Hands a caught `signal` to the disposition it had before: by default it ends the program,
    // or stops it until it is continued. Returns once the program goes on (continued, or a
    // handler of its own took the signal), with the signal the editor's again.
    void handOver(int signal);

private:
    std::array<struct sigaction, kTakenSignals.size()> previous_{};
    struct sigaction ours_ {};
    sigset_t taken_{};
    sigset_t waitingMask_{};
    std::optional<termios> before_;
};

}  // namespace p2p
