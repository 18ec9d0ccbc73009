// Keys read from a POSIX terminal through a descriptor of the reader's own, non-blocking, and
// waited for with ppoll, which lets signals in only while it waits.
#include "key_reader_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <utility>

namespace p2p {

std::optional<KeyReader> KeyReader::open(int terminal) {
    std::array<char, PATH_MAX> path{};
    if (ttyname_r(terminal, path.data(), path.size()) != 0) {
        return std::nullopt;
    }
    // A new open file description: O_NONBLOCK here is this reader's alone.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const int descriptor = ::open(path.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    return KeyReader(descriptor);
}

KeyReader::KeyReader(KeyReader&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

KeyReader& KeyReader::operator=(KeyReader&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
}

KeyReader::~KeyReader() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

int KeyReader::read(wchar_t& character, KeyWait& wait) const {
    std::array<char, MB_LEN_MAX> bytes{};  // a buffer for the bytes of one character
    std::size_t buffered = 0;
    for (;;) {
        wait.handleSignals();
        pollfd ready{descriptor_, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &wait.waitingMask()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        const ssize_t got = ::read(descriptor_, &bytes[buffered], 1);
        if (got < 0) {
            // EAGAIN: another process reading the terminal took the byte first, or (on Linux)
            // waits in a read of it, which the kernel lets one reader at a time do.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            character = L'\0';
            return 0;
        }
        ++buffered;
        for (;;) {
            std::mbstate_t state{};
            const std::size_t size = std::mbrtowc(&character, bytes.data(), buffered, &state);
            if (size == static_cast<std::size_t>(-2)) {  // a character begun: read on
                if (buffered == bytes.size()) {
                    errno = EILSEQ;
                    return -1;
                }
                break;
            }
            if (size != static_cast<std::size_t>(-1)) {
                return 1;
            }
            // Not a character: a lone byte is dropped; of a sequence broken off, the byte that
            // broke it may begin the next.
            if (buffered == 1) {
                buffered = 0;
                break;
            }
            bytes[0] = bytes[buffered - 1];
            buffered = 1;
        }
    }
}

}  // namespace p2p
