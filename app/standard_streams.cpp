// Reading and writing the standard descriptors, with each failure kept apart from the end of
// input and told by the system's own reason, through the seam of SystemCalls.
#include "standard_streams.h"

#include <cerrno>
#include <ios>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace p2p {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

#ifdef _WIN32

// The C runtime's descriptors keep the console's text mode: CR LF typed arrives as one line end,
// Ctrl+Z (byte 0x1A) ends the input, and each line end written goes out as CR LF.
class System final : public SystemCalls {
public:
    std::ptrdiff_t read(int fd, char* data, std::size_t size) override {
        return _read(fd, data, static_cast<unsigned>(size));
    }
    // Straight from the file, past the C runtime, which neither translates the bytes nor hears of
    // it.
    std::ptrdiff_t readRaw(int fd, char* data, std::size_t size) override {
        DWORD got = 0;
        if (ReadFile(file(fd), data, static_cast<DWORD>(size), &got, nullptr) == 0) {
            errno = EIO;
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }
    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        return _write(fd, data, static_cast<unsigned>(size));
    }
    // The C runtime's descriptors are never left non-blocking: there is nothing to wait for.
    int wait(int /*fd*/, bool /*writing*/) override {
        errno = ENOSYS;
        return -1;
    }
    // Through the system's handle: the C runtime's own seek would forget that it met 0x1A, and
    // read on past it. Only a file on a disk has an offset.
    std::int64_t seek(int fd, std::int64_t distance) override {
        const HANDLE handle = file(fd);
        LARGE_INTEGER to{};
        to.QuadPart = distance;
        LARGE_INTEGER now{};
        if (GetFileType(handle) != FILE_TYPE_DISK ||
            SetFilePointerEx(handle, to, &now, FILE_CURRENT) == 0) {
            errno = ESPIPE;
            return -1;
        }
        return now.QuadPart;
    }

private:
    static HANDLE file(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
};

#else

class System final : public SystemCalls {
public:
    std::ptrdiff_t read(int fd, char* data, std::size_t size) override {
        return ::read(fd, data, size);
    }
    std::ptrdiff_t readRaw(int fd, char* data, std::size_t size) override {
        return ::read(fd, data, size);
    }
    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        return ::write(fd, data, size);
    }
    int wait(int fd, bool writing) override {
        pollfd ready{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        return ::poll(&ready, 1, -1) < 0 ? -1 : 0;
    }
    std::int64_t seek(int fd, std::int64_t distance) override {
        return ::lseek(fd, static_cast<off_t>(distance), SEEK_CUR);
    }
};

#endif

// Whether a call that failed, as errno says, is to be tried again: after an interruption, or once
// a descriptor that was not ready (left non-blocking by another program) is ready. Otherwise
// errno still holds the reason.
bool tryAgain(SystemCalls& system, int fd, bool writing) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    const int notReady = errno;
    while (system.wait(fd, writing) < 0) {
        if (errno != EINTR) {
            errno = notReady;
            return false;
        }
    }
    return true;
}

}  // namespace

SystemCalls& systemCalls() {
    static System system;
    return system;
}

StandardInput::StandardInput(SystemCalls& system, bool textMode)
    : system_(system), buffer_(std::make_unique<char[]>(kBufferBytes)), textMode_(textMode) {}

StandardInput::int_type StandardInput::underflow() {
    for (;;) {
        if (textMode_) {
            blockStart_ = system_.seek(kDescriptor, 0);
        }
        const std::ptrdiff_t got = system_.read(kDescriptor, buffer_.get(), kBufferBytes);
        if (got > 0) {
            setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0) {
            return traits_type::eof();
        }
        if (!tryAgain(system_, kDescriptor, false)) {
            throw std::ios_base::failure("cannot read standard input", lastError());
        }
    }
}

int StandardInput::sync() {
    const std::ptrdiff_t unread = egptr() - gptr();
    if (unread <= 0) {
        return 0;
    }
    std::int64_t distance = -static_cast<std::int64_t>(unread);
    bool found = true;
    if (textMode_) {
        const std::int64_t before = system_.seek(kDescriptor, 0);
        if (before < 0 || blockStart_ < 0) {
            return 0;
        }
        const std::int64_t end = textEnd(static_cast<std::size_t>(gptr() - eback()), before);
        setg(gptr(), gptr(), gptr());  // the buffer now holds the file's bytes, not the text's
        const std::int64_t now = system_.seek(kDescriptor, 0);
        if (now < 0) {
            return 0;
        }
        found = end >= 0;
        distance = (found ? end : before) - now;  // where it was, if the end cannot be found
    }
    if (system_.seek(kDescriptor, distance) >= 0 && found) {
        setg(gptr(), gptr(), gptr());
    }
    return 0;
}

// Text mode reads a CR followed by LF as one LF, and every other byte as itself; it ends at 0x1A,
// which the bytes taken never pass.
std::int64_t StandardInput::textEnd(std::size_t taken, std::int64_t now) {
    if (system_.seek(kDescriptor, blockStart_ - now) < 0) {
        return -1;
    }
    // The buffer's bytes are no longer needed, only how many of them were taken.
    char* const raw = buffer_.get();
    std::int64_t at = blockStart_;  // the offset of the next byte to look at
    bool carriageReturn = false;    // the byte before `at` is a CR not yet counted
    while (taken > 0) {
        const std::ptrdiff_t got = system_.readRaw(kDescriptor, raw, kBufferBytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return carriageReturn && taken == 1 ? at : -1;  // a CR at the end of the file
        }
        for (std::ptrdiff_t i = 0; i < got && taken > 0; ++i) {
            const char c = raw[i];
            if (carriageReturn) {
                carriageReturn = false;
                if (c == '\n') {
                    ++at;
                    --taken;
                    continue;
                }
                if (--taken == 0) {
                    break;  // the CR alone was the last byte taken
                }
            }
            ++at;
            if (c == '\r') {
                carriageReturn = true;
            } else {
                --taken;
            }
        }
    }
    return at;
}

StandardOutput::StandardOutput(SystemCalls& system)
    : system_(system), buffer_(std::make_unique<char[]>(kBufferBytes)) {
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
        const std::ptrdiff_t wrote =
            system_.write(kDescriptor, data, static_cast<std::size_t>(end - data));
        if (wrote > 0) {
            data += wrote;
        } else if (wrote < 0 && tryAgain(system_, kDescriptor, true)) {
            continue;
        } else {
            error_ = wrote < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    return true;
}

}  // namespace p2p
