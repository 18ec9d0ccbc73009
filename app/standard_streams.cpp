// Reading and writing the standard descriptors, with each failure kept apart from the end of
// input and told by the system's own reason, through the seam of SystemCalls.
#include "standard_streams.h"

#include <cerrno>
#include <ios>

namespace p2p {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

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

StandardInput::StandardInput(SystemCalls& system, bool textMode)
    : system_(system), buffer_(std::make_unique<char[]>(kBufferBytes)), textMode_(textMode) {}

StandardInput::int_type StandardInput::underflow() {
    for (;;) {
        const std::int64_t start = textMode_ ? system_.seek(kDescriptor, 0) : -1;
        const std::ptrdiff_t got = system_.read(kDescriptor, buffer_.get(), kBufferBytes);
        if (got > 0) {
            blockStart_ = start;
            setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0) {
            // The text ends after the last block read, or where this read began if there was
            // none.
            if (eback() == egptr()) {
                blockStart_ = start;
            }
            ended_ = true;
            return traits_type::eof();
        }
        if (!tryAgain(system_, kDescriptor, false)) {
            throw std::ios_base::failure("cannot read standard input", lastError());
        }
    }
}

int StandardInput::sync() {
    if (textMode_) {
        return syncText();
    }
    const std::ptrdiff_t unread = egptr() - gptr();
    if (unread > 0 && system_.seek(kDescriptor, -static_cast<std::int64_t>(unread)) >= 0) {
        setg(gptr(), gptr(), gptr());
    }
    return 0;
}

// The C runtime's read that meets 0x1A has read the file's bytes after it too, as far as it
// asked for, and the descriptor's offset stands past them: with nothing left unread, the offset
// is set all the same once the input has ended.
int StandardInput::syncText() {
    if (egptr() == gptr() && !ended_) {
        return 0;
    }
    const std::int64_t before = system_.seek(kDescriptor, 0);
    if (before < 0 || blockStart_ < 0) {
        return 0;
    }
    std::int64_t end = textEnd(static_cast<std::size_t>(gptr() - eback()), before);
    if (end >= 0 && ended_ && endOfTextAt(end)) {
        ++end;
    }
    // The buffer now holds the file's bytes, not the text's: the text not taken is gone from it.
    setg(buffer_.get(), buffer_.get(), buffer_.get());
    const std::int64_t now = system_.seek(kDescriptor, 0);
    const bool found = end >= 0;
    // Where the end cannot be found, the offset goes back to where it was.
    if (now >= 0 && system_.seek(kDescriptor, (found ? end : before) - now) >= 0 && found) {
        blockStart_ = end;
        ended_ = false;
    } else {
        blockStart_ = -1;
    }
    return 0;
}

bool StandardInput::endOfTextAt(std::int64_t offset) {
    const std::int64_t now = system_.seek(kDescriptor, 0);
    if (now < 0 || system_.seek(kDescriptor, offset - now) < 0) {
        return false;
    }
    char byte = 0;
    std::ptrdiff_t got = 0;
    do {
        got = system_.readRaw(kDescriptor, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && byte == '\x1a';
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
    flushBuffer();
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!flushBuffer()) {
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
    if (!flushBuffer() || !writeAll(data, static_cast<std::size_t>(size))) {
        return 0;
    }
    return size;
}

int StandardOutput::sync() {
    return flushBuffer() ? 0 : -1;
}

bool StandardOutput::flushBuffer() noexcept {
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
