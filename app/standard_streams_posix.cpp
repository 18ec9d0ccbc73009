// The system calls of the standard streams on POSIX systems: the descriptors' own, on bytes as
// they are.
#include <poll.h>
#include <unistd.h>

#include "standard_streams.h"

namespace p2p {

namespace {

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

}  // namespace

const bool StandardInput::kTextMode = false;

SystemCalls& systemCalls() {
    static System system;
    return system;
}

}  // namespace p2p
