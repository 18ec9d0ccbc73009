// What the tests expect of the program, written down once and independently of its sources: the
// bytes of the prompt, the question and the two messages, the exit statuses, a reference
// postfix-to-prefix converter, a runner for a whole console session over string streams, and a
// model of what such a session writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"

namespace p2p::test {

// "Input the Express(" then GBK bytes asking the user to end an expression with 'e'; written
// once at the start of a session, without a line end.
inline constexpr std::string_view kPrompt =
    "Input the Express(\xCA\xE4\xC8\xEB 'e'\xB1\xEA\xCA\xB6\xBD\xE1\xCA\xF8):";
// The line written after every attempt.
inline constexpr std::string_view kAgain = "Try again?(y/n)\n";
inline constexpr std::string_view kUnknownMessage = "Unknow Character!";
inline constexpr std::string_view kSyntaxMessage = "Syntactic Error!";

inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusOutputFailed = 1;

inline constexpr std::string_view kDigits = "0123456789";
inline constexpr std::string_view kOperators = "+-*/";

// The prefix form of a postfix expression of digits and operators only (no blanks, no end
// marker), or nothing when the text is not exactly one expression. The tree is built as child
// indices into the text on an explicit stack and walked with another, so the cost is linear and
// no depth of nesting recurses.
inline std::optional<std::string> referencePrefix(std::string_view postfix) {
    constexpr std::uint32_t kLeaf = std::numeric_limits<std::uint32_t>::max();
    if (postfix.size() >= kLeaf) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> left(postfix.size(), kLeaf);
    std::vector<std::uint32_t> right(postfix.size(), kLeaf);
    std::vector<std::uint32_t> operands;  // roots of the finished subtrees, oldest first
    for (std::uint32_t i = 0; i < postfix.size(); ++i) {
        if (kDigits.find(postfix[i]) != std::string_view::npos) {
            operands.push_back(i);
        } else if (kOperators.find(postfix[i]) != std::string_view::npos && operands.size() >= 2) {
            right[i] = operands.back();
            operands.pop_back();
            left[i] = operands.back();
            operands.back() = i;
        } else {
            return std::nullopt;
        }
    }
    if (operands.size() != 1) {
        return std::nullopt;
    }
    std::string prefix;
    prefix.reserve(postfix.size());
    std::vector<std::uint32_t> pending{operands.back()};  // subtrees still to write, next on top
    while (!pending.empty()) {
        const std::uint32_t node = pending.back();
        pending.pop_back();
        prefix += postfix[node];
        if (left[node] != kLeaf) {
            pending.push_back(right[node]);
            pending.push_back(left[node]);
        }
    }
    return prefix;
}

// A random valid postfix expression of `operands` digits and no blanks: while two operands are
// ready, an operator or a digit at even odds; operators close it once every digit is out.
inline std::string randomPostfix(std::mt19937_64& random, std::uint64_t operands) {
    std::string postfix;
    postfix.reserve(2 * operands);
    std::uint64_t pushed = 0;
    std::uint64_t depth = 0;
    while (pushed < operands || depth > 1) {
        if (depth >= 2 && (pushed == operands || random() % 2 == 0)) {
            postfix += kOperators[random() % kOperators.size()];
            --depth;
        } else {
            postfix += kDigits[random() % kDigits.size()];
            ++pushed;
            ++depth;
        }
    }
    return postfix;
}

// What one successful attempt writes: its prefix form on a line (a lone digit gets an empty line
// after it), then the question.
inline std::string attemptOutput(std::string_view prefix) {
    std::string output(prefix);
    output += prefix.size() == 1 ? "\n\n" : "\n";
    output += kAgain;
    return output;
}

struct Session {
    std::string output;
    int status;
    std::size_t inputTaken = 0;  // bytes of the input read before the session ended
    // Nodes of the session's converter alive when it ended: none, as the model has it, since
    // every result is freed once written.
    std::size_t liveNodes = 0;

    friend bool operator==(const Session&, const Session&) = default;
};

// A whole console session in-process: `input` as standard input, everything written, the status,
// how far the input was read and the nodes left alive; `views` as the command line asks for them.
inline Session runSession(std::string input, Views views = {}) {
    std::istringstream in(std::move(input));
    std::ostringstream out;
    // A count the session never set shows as a leak of every node there could be.
    std::size_t liveNodes = std::numeric_limits<std::size_t>::max();
    const int status = runConsole(in, out, {}, views, &liveNodes);
    const std::streamoff taken = in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    return {out.str(), status, static_cast<std::size_t>(taken), liveNodes};
}

// The same session worked out from the rules of the console alone, as runSession should find
// it: blanks (0x09-0x0D, 0x20) are skipped; an expression ends at 'e' or at the end of input; a
// character outside the digits and operators, or an operator with fewer than two operands before
// it, fails the expression at once, as does an end that does not leave exactly one operand; a
// failed expression writes its message and drops the rest of its input line; after every attempt
// the question, and only an answer 'y' or 'Y' goes on.
inline Session modelSession(std::string_view input) {
    constexpr std::string_view kBlanks = "\t\n\v\f\r ";
    std::size_t at = 0;
    const auto next = [&]() -> std::optional<char> {
        while (at < input.size()) {
            const char c = input[at++];
            if (kBlanks.find(c) == std::string_view::npos) {
                return c;
            }
        }
        return std::nullopt;
    };
    std::string output(kPrompt);
    for (;;) {
        std::string postfix;
        std::size_t operands = 0;
        std::string_view failure;
        for (std::optional<char> c = next(); c && *c != 'e'; c = next()) {
            if (kDigits.find(*c) != std::string_view::npos) {
                ++operands;
            } else if (kOperators.find(*c) == std::string_view::npos) {
                failure = kUnknownMessage;
                break;
            } else if (operands < 2) {
                failure = kSyntaxMessage;
                break;
            } else {
                --operands;
            }
            postfix += *c;
        }
        if (failure.empty() && operands != 1) {
            failure = kSyntaxMessage;
        }
        if (failure.empty()) {
            output += attemptOutput(referencePrefix(postfix).value_or("?"));
        } else {
            output += failure;
            output += '\n';
            output += kAgain;
            while (at < input.size() && input[at++] != '\n') {
            }
        }
        const std::optional<char> answer = next();
        if (answer != 'y' && answer != 'Y') {
            return {output, kStatusSuccess, at, 0};
        }
    }
}

// Hands out its chunks one at a time, as a terminal hands over each line, or the text typed so
// far at a Ctrl+D: what it has ready is the rest of the chunk.
class TypedChunks : public std::streambuf {
public:
    explicit TypedChunks(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

protected:
    int_type underflow() override {
        if (next_ == chunks_.size()) {
            return traits_type::eof();
        }
        std::string& chunk = chunks_[next_++];
        setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
        return traits_type::to_int_type(chunk[0]);
    }

private:
    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
};

// Takes `room` bytes, then fails every write, like a full device.
class FullDevice : public std::streambuf {
public:
    explicit FullDevice(std::size_t room) : room_(room) {}
    std::string written;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()) || written.size() >= room_) {
            return traits_type::eof();
        }
        written.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t room_;
};

}  // namespace p2p::test
