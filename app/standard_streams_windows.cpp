// The system calls of the standard streams on Windows: the C runtime's descriptors, in the text
// mode they start in, and the system's file handles behind them where the C runtime must not know.
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "standard_streams.h"

namespace p2p {

namespace {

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
        HANDLE handle = file(fd);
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
    // The C runtime hands the system's handle out as an integer.
    static HANDLE file(int fd) {
        return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
    }
};

}  // namespace

const bool StandardInput::kTextMode = true;

SystemCalls& systemCalls() {
    static System system;
    return system;
}

}  // namespace p2p
