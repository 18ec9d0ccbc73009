// Standard input and standard output as the program reads and writes them: stream buffers over
// the descriptors themselves, which tell a failed read from the end of input and keep the reason
// a write failed; and the seam through which they make their system calls, so that tests can
// give them interruptions, descriptors that are not ready, and short reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <system_error>

namespace p2p {

// The system calls that the standard streams make. Each behaves as its POSIX namesake: a count,
// or -1 with the reason in errno. The real ones are systemCalls(); a test stands in its own.
class SystemCalls {
public:
    SystemCalls() = default;
    SystemCalls(const SystemCalls&) = default;
    SystemCalls& operator=(const SystemCalls&) = default;
    SystemCalls(SystemCalls&&) = default;
    SystemCalls& operator=(SystemCalls&&) = default;
    virtual ~SystemCalls() = default;

    // On Windows, reads standard input in the C runtime's text mode: CR LF arrives as LF, and
    // byte 0x1A ends the input. Elsewhere the bytes as they are.
    virtual std::ptrdiff_t read(int fd, char* data, std::size_t size) = 0;
    // The bytes as they are, in every mode: what a file holds.
    virtual std::ptrdiff_t readRaw(int fd, char* data, std::size_t size) = 0;
    virtual std::ptrdiff_t write(int fd, const char* data, std::size_t size) = 0;
    // Waits until `fd` is ready for reading, or for writing: 0, or -1 (EINTR when a signal came
    // first).
    virtual int wait(int fd, bool writing) = 0;
    // Moves `fd`'s offset by `distance` bytes from where it stands: the new offset, or -1 where
    // the descriptor has none (a pipe, a terminal, a console).
    virtual std::int64_t seek(int fd, std::int64_t distance) = 0;
};

// The system's own calls, in the platform's own file (standard_streams_posix.cpp,
// standard_streams_windows.cpp). The object holds no state.
SystemCalls& systemCalls();

// Standard input. A read that returns nothing is the end of input. A read that fails throws
// std::ios_base::failure carrying the system's error code, so that the session ends there rather
// than take it for the end. An interrupted read is tried again, and input that is not ready
// (a descriptor left non-blocking by another program) is waited for, as a blocking one is.
class StandardInput : public std::streambuf {
public:
    static constexpr int kDescriptor = 0;
    // The most bytes one read asks for.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
    // Whether the platform's C runtime reads standard input in text mode: on Windows.
    static const bool kTextMode;

    // With `textMode`, reads return CR LF as LF and end at byte 0x1A, as the C runtime's do on
    // Windows, so that a file's offset is worked out from its bytes.
    explicit StandardInput(SystemCalls& system = systemCalls(), bool textMode = kTextMode);

protected:
    int_type underflow() override;
    // Leaves the descriptor's offset just after the last byte taken from this buffer, as the
    // C library's fflush does for a stream being read, so that the bytes read from the descriptor
    // and not taken are left for whoever reads it next. In text mode the file's bytes from where
    // the last read began are read again, to find where the bytes taken end among them, and the
    // bytes not taken are dropped here; where the input ended at a 0x1A, the offset is left just
    // after that byte, wherever the C runtime's read left it. Where the descriptor has no offset
    // (a pipe, a terminal, a console) the bytes stay here, and reading on still finds them. Never
    // fails: where the offset cannot be set it stays as it is.
    int sync() override;

private:
    int syncText();
    // The offset, in text mode, just after the first `taken` bytes of text read from blockStart_,
    // or -1, found by reading the file again from there; `now` is the descriptor's offset.
    std::int64_t textEnd(std::size_t taken, std::int64_t now);
    // Whether the file's byte at `offset` is 0x1A. Leaves the descriptor's offset anywhere.
    bool endOfTextAt(std::int64_t offset);

    SystemCalls& system_;
    std::unique_ptr<char[]> buffer_;
    bool textMode_;
    // In text mode, the offset where the text that the buffer holds began, or -1 where unknown.
    std::int64_t blockStart_ = -1;
    // In text mode, a read has returned the end of input, which 0x1A may have made.
    bool ended_ = false;
};

// Standard output, written at each flush or when its buffer is full. A write that fails leaves
// the stream failed, as any stream buffer does, and keeps the system's reason in `error`.
// What is flushed is written whole: a short write goes on with the rest.
class StandardOutput : public std::streambuf {
public:
    static constexpr int kDescriptor = 1;
    // How many bytes the buffer holds before it is written.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

    explicit StandardOutput(SystemCalls& system = systemCalls());
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;
    StandardOutput(StandardOutput&&) = delete;
    StandardOutput& operator=(StandardOutput&&) = delete;
    ~StandardOutput() override;

    // Why the first failed write failed; empty while every write has succeeded.
    [[nodiscard]] std::error_code error() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override;
    // A text larger than the buffer's room goes straight to the descriptor, after what the
    // buffer holds, without being copied.
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool flushBuffer() noexcept;
    // Writes all of `size` bytes from `data`, or keeps the reason it could not.
    bool writeAll(const char* data, std::size_t size) noexcept;

    SystemCalls& system_;
    std::unique_ptr<char[]> buffer_;
    std::error_code error_;
};

}  // namespace p2p
