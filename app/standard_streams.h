// Standard input and standard output as the program reads and writes them: stream buffers over
// the descriptors themselves, which tell a failed read from the end of input and keep the reason
// a write failed.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <system_error>

namespace p2p {

// Standard input. A read that returns nothing is the end of input. A read that fails throws
// std::ios_base::failure carrying the system's error code, so that the session ends there rather
// than take it for the end. An interrupted read is tried again, and input that is not ready
// (a descriptor left non-blocking by another program) is waited for, as a blocking one is.
class StandardInput : public std::streambuf {
public:
    StandardInput();

protected:
    int_type underflow() override;

private:
    std::unique_ptr<char[]> buffer_;
};

// Standard output, written at each flush or when its buffer is full. A write that fails leaves
// the stream failed, as any stream buffer does, and keeps the system's reason in `error`.
// What is flushed is written whole: a short write goes on with the rest.
class StandardOutput : public std::streambuf {
public:
    StandardOutput();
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
    bool drain() noexcept;
    // Writes all of `size` bytes from `data`, or keeps the reason it could not.
    bool writeAll(const char* data, std::size_t size) noexcept;

    std::unique_ptr<char[]> buffer_;
    std::error_code error_;
};

}  // namespace p2p
