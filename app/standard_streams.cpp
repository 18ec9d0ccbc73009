// Reading and writing the standard descriptors, with each failure kept apart from the end of
// input and told by the system's own reason.
#include "standard_streams.h"

#include <cerrno>
#include <ios>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace p2p {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

constexpr int kInput = 0;
constexpr int kOutput = 1;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

#ifdef _WIN32

// The C runtime's descriptors keep the console's text mode: CR LF typed arrives as one line end,
// Ctrl+Z (byte 0x1A) ends the input, and each line end written goes out as CR LF.
long readSome(int fd, char* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}

long writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}

// A console or a pipe is never left non-blocking for the C runtime's descriptors.
bool tryAgain(int /*fd*/, bool /*writing*/) {
    return errno == EINTR;
}

#else

long readSome(int fd, char* data, std::size_t size) {
    return ::read(fd, data, size);
}

long writeSome(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

// Whether a call that failed, as errno says, is to be tried again: after an interruption, or once
// a descriptor that was not ready (left non-blocking by another program) is ready. Otherwise
// errno still holds the reason.
bool tryAgain(int fd, bool writing) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    const int notReady = errno;
    pollfd ready{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            errno = notReady;
            return false;
        }
    }
    return true;
}

#endif

}  // namespace

StandardInput::StandardInput() : buffer_(std::make_unique<char[]>(kBufferBytes)) {}

StandardInput::int_type StandardInput::underflow() {
    for (;;) {
        const long got = readSome(kInput, buffer_.get(), kBufferBytes);
        if (got > 0) {
            setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0) {
            return traits_type::eof();
        }
        if (!tryAgain(kInput, false)) {
            throw std::ios_base::failure("cannot read standard input", lastError());
        }
    }
}

StandardOutput::StandardOutput() : buffer_(std::make_unique<char[]>(kBufferBytes)) {
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
}

StandardOutput::~StandardOutput() {
    drain();
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!drain()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize StandardOutput::xsputn(const char* data, std::streamsize size) {
    if (size <= epptr() - pptr()) {
        return std::streambuf::xsputn(data, size);
    }
    if (!drain() || !writeAll(data, static_cast<std::size_t>(size))) {
        return 0;
    }
    return size;
}

int StandardOutput::sync() {
    return drain() ? 0 : -1;
}

// Writes what the buffer holds and empties it.
bool StandardOutput::drain() noexcept {
    if (!writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()))) {
        return false;
    }
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    return true;
}

// Once a write has failed, nothing more is written: output after a gap would be corrupt.
bool StandardOutput::writeAll(const char* data, std::size_t size) noexcept {
    if (error_) {
        return false;
    }
    const char* const end = data + size;
    while (data < end) {
        const long wrote = writeSome(kOutput, data, static_cast<std::size_t>(end - data));
        if (wrote > 0) {
            data += wrote;
        } else if (wrote < 0 && tryAgain(kOutput, true)) {
            continue;
        } else {
            error_ = wrote < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    return true;
}

}  // namespace p2p
