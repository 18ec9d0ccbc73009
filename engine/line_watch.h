// Input passed through from a stream buffer, watched for open lines (lines handed over before
// their end), so that steps shown where typing shows start a line of their own.
#pragma once

#include <ios>
#include <streambuf>

namespace p2p {

// Passes the input of a stream buffer through, noting whether the last input handed over left
// its line open. A terminal hands over a line as it is ended, or the text typed so far at a Ctrl+D
// in the middle of it; where the terminal shows what is typed, the cursor then stands after it.
class LineWatch : public std::streambuf {
public:
    explicit LineWatch(std::streambuf* source) : source_(source) {}

    // Whether input arrived that left an open line since the front end last ended a line of its
    // own, as lineEnded() says.
    [[nodiscard]] bool lineLeftOpen() const noexcept { return leftOpen_; }
    void lineEnded() noexcept { leftOpen_ = false; }

protected:
    int_type underflow() override { return source_->sgetc(); }

    int_type uflow() override {
        const int_type c = source_->sbumpc();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            leftOpen_ = !traits_type::eq_int_type(c, '\n');
        }
        return c;
    }

    std::streamsize showmanyc() override { return source_->in_avail(); }

    std::streamsize xsgetn(char* data, std::streamsize size) override {
        const std::streamsize got = source_->sgetn(data, size);
        if (got > 0) {
            leftOpen_ = data[got - 1] != '\n';
        }
        return got;
    }

    int_type pbackfail(int_type c) override {
        return traits_type::eq_int_type(c, traits_type::eof())
                   ? c
                   : source_->sputbackc(traits_type::to_char_type(c));
    }

private:
    std::streambuf* source_;
    bool leftOpen_ = false;
};

}  // namespace p2p
