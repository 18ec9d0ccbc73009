// The signals a line editor takes over while it reads a line at a POSIX terminal: the handler,
// which only records a signal, and what puts the program's own handlers and mask back.
#include "line_signals_posix.h"

#include <pthread.h>

namespace {

// The signals caught while a line is read and not yet dealt with, one bit per signal number. A
// signal handler may safely write nothing but a static volatile sig_atomic_t, so this is the one
// variable the whole process shares: the handler only sets its signal's bit, and the editor
// reads and clears the bits while the signals are blocked, so that the two never meet halfway.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile std::sig_atomic_t caughtSignals = 0;

}  // namespace

extern "C" {
// Records the signal, and nothing more: what it calls for is done between two keys.
static void p2pRecordSignal(int signal) {
    caughtSignals = caughtSignals | static_cast<std::sig_atomic_t>(1 << signal);
}
}

namespace p2p {

namespace {

// The index of `signal` in kTakenSignals.
std::size_t indexOf(int signal) {
    std::size_t i = 0;
    while (kTakenSignals[i].number != signal) {
        ++i;
    }
    return i;
}

}  // namespace

LineSignals::LineSignals(int terminal) {
    sigemptyset(&taken_);
    for (const TakenSignal taken : kTakenSignals) {
        sigaddset(&taken_, taken.number);
    }
    pthread_sigmask(SIG_BLOCK, &taken_, &waitingMask_);
    ours_.sa_handler = &p2pRecordSignal;
    ours_.sa_mask = taken_;
    ours_.sa_flags = 0;  // no SA_RESTART: the wait for a key ends, and the signal is seen
    take();
    for (std::size_t i = 0; i < kTakenSignals.size(); ++i) {
        sigaction(kTakenSignals[i].number, nullptr, &previous_[i]);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
        if (previous_[i].sa_handler != SIG_IGN) {
            sigaction(kTakenSignals[i].number, &ours_, nullptr);
        }
    }
    termios mode{};
    if (tcgetattr(terminal, &mode) == 0) {
        before_ = mode;
    }
}

LineSignals::~LineSignals() {
    const CaughtSignals left = take();
    for (std::size_t i = 0; i < kTakenSignals.size(); ++i) {
        sigaction(kTakenSignals[i].number, &previous_[i], nullptr);
    }
    for (const TakenSignal taken : kTakenSignals) {
        if (left.has(taken.number) && handsOver(taken.action)) {
            raise(taken.number);
        }
    }
    pthread_sigmask(SIG_SETMASK, &waitingMask_, nullptr);
}

CaughtSignals LineSignals::take() {
    const std::sig_atomic_t caught = caughtSignals;
    caughtSignals = 0;
    return CaughtSignals(caught);
}

void LineSignals::deliverPending() const {
    sigset_t pending;
    sigpending(&pending);
    for (const TakenSignal taken : kTakenSignals) {
        if (sigismember(&pending, taken.number) == 1 &&
            sigismember(&waitingMask_, taken.number) == 0) {
            pthread_sigmask(SIG_SETMASK, &waitingMask_, nullptr);
            pthread_sigmask(SIG_BLOCK, &taken_, nullptr);
            return;
        }
    }
}

void LineSignals::handOver(int signal) {
    sigaction(signal, &previous_[indexOf(signal)], nullptr);
    raise(signal);  // to this process alone, pending until unblocked
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    sigaction(signal, &ours_, nullptr);
}

}  // namespace p2p
