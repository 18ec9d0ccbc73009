// The engine's input: non-blank characters and runs of bytes taken straight from a stream buffer,
// in batches that never wait for more than one byte. It skips exactly the blanks that formatted
// character input skips in the classic locale, whatever locale is in force, and costs no sentry
// per character.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace p2p {

// Reads non-blank characters. Once the input has ended, every later read fails at once, even
// where the device could deliver more (a terminal after an end-of-file key). A read error is
// thrown by the buffer and goes on up.
//
// Bytes are taken from the stream buffer into the reader's own in batches, so that runs of them
// can be handed on whole: each batch is one byte, waited for as a read of one byte would, and
// then as many more as the buffer's in_avail() says it can give without waiting. So a terminal is
// read line by line. What was taken but not read goes back when reading ends, so the stream is
// left where reading stopped.
class InputReader {
public:
    static constexpr int kEnd = std::char_traits<char>::eof();

    // `beforeWait`, when given, is called before each batch is taken in: the read that may wait.
    explicit InputReader(std::istream& in, std::function<void()> beforeWait = {})
        : source_(in.good() ? in.rdbuf() : nullptr),
          batch_(kBatchBytes),
          beforeWait_(std::move(beforeWait)) {}

    // The next byte that is not 0x09-0x0D or 0x20, as 0-255, or kEnd.
    int next() {
        for (;;) {
            if (at_ == end_ && !refill()) {
                return kEnd;
            }
            const auto c = static_cast<unsigned char>(*at_++);
            if (!isBlank(c)) {
                return c;
            }
        }
    }

    // The bytes taken in and not yet read, waiting for more when there are none: empty only at
    // the end of input. Reading them goes on at skip().
    std::string_view pending() {
        if (at_ == end_) {
            refill();
        }
        return {at_, static_cast<std::size_t>(end_ - at_)};
    }

    // Whether bytes taken in are still to be read, so that reading them does not wait.
    [[nodiscard]] bool hasPending() const noexcept { return at_ != end_; }

    // How many bytes have been read (skipped, returned or dropped) since the start.
    [[nodiscard]] std::uint64_t offset() const noexcept {
        return taken_ + static_cast<std::uint64_t>(at_ - batch_.data());
    }

    // Marks the first `count` pending bytes read.
    void skip(std::size_t count) noexcept {
        assert(count <= static_cast<std::size_t>(end_ - at_));
        at_ += count;
    }

    // Drops everything up to and including the next line feed, or to the end of input. Returns
    // whether it dropped a line feed.
    bool dropLine() {
        for (;;) {
            if (at_ == end_ && !refill()) {
                return false;
            }
            if (*at_++ == '\n') {
                return true;
            }
        }
    }

    // Puts the bytes taken in and not read back into the stream buffer, last first, as far as it
    // takes them: a buffer whose in_avail() counts only what it holds takes all of them back,
    // since it was not read in between; one that counted what its device had ready may refuse
    // some, and those are lost.
    void giveBack() {
        while (at_ != end_ && source_ != nullptr && source_->sputbackc(*(end_ - 1)) != kEnd) {
            --end_;
        }
        at_ = end_;
    }

    // The blanks that next() skips: 0x09 to 0x0D and the space.
    static bool isBlank(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

private:
    static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;

    // Takes in the next batch; false, for good, at the end of input.
    bool refill() {
        taken_ += static_cast<std::uint64_t>(end_ - batch_.data());
        at_ = end_ = batch_.data();
        if (source_ == nullptr) {
            return false;
        }
        if (beforeWait_) {
            beforeWait_();
        }
        const int c = source_->sbumpc();
        if (c == kEnd) {
            source_ = nullptr;
            return false;
        }
        batch_[0] = static_cast<char>(c);
        end_ = batch_.data() + 1;                    // kept, should the buffer throw below
        std::streamsize more = source_->in_avail();  // -1 when the end is known: none
        more = std::min(more, static_cast<std::streamsize>(batch_.size() - 1));
        const std::streamsize got = more > 0 ? source_->sgetn(batch_.data() + 1, more) : 0;
        end_ = batch_.data() + 1 + got;
        return true;
    }

    std::streambuf* source_;
    std::vector<char> batch_;
    std::function<void()> beforeWait_;
    const char* at_ = batch_.data();   // the next byte to read
    const char* end_ = batch_.data();  // past the last byte taken in
    std::uint64_t taken_ = 0;          // bytes of the batches before this one
};

}  // namespace p2p
