// Fuzz target: arbitrary bytes as a whole console session. Besides memory errors, it holds the
// session against the model of the test-support library: every byte written, the exit status and
// how much input was read must be what the model says. On its own, it also checks the shape of
// the output: the prompt once, then per attempt one prefix form, one lone digit with an empty
// line, or one of the two messages, each followed by the question.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "test_support.h"

namespace {

using p2p::test::kAgain;
using p2p::test::kDigits;
using p2p::test::kOperators;

bool isDigit(char c) {
    return kDigits.find(c) != std::string_view::npos;
}
bool isOperator(char c) {
    return kOperators.find(c) != std::string_view::npos;
}

// A complete prefix expression of digits and operators, with at least one operator.
bool isPrefixForm(std::string_view text) {
    if (text.size() < 3 || !isOperator(text.front())) {
        return false;
    }
    std::size_t needed = 1;  // operands still to come
    for (const char c : text) {
        if (needed == 0) {
            return false;
        }
        if (isOperator(c)) {
            ++needed;
        } else if (isDigit(c)) {
            --needed;
        } else {
            return false;
        }
    }
    return needed == 0;
}

bool wellShaped(std::string_view output) {
    using p2p::test::kPrompt;
    if (output.substr(0, kPrompt.size()) != kPrompt) {
        return false;
    }
    output.remove_prefix(kPrompt.size());
    if (output.empty()) {
        return false;
    }
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end + 1);
        if (line.size() == 1 && isDigit(line[0])) {
            if (output.empty() || output[0] != '\n') {
                return false;
            }
            output.remove_prefix(1);
        } else if (line != p2p::test::kUnknownMessage && line != p2p::test::kSyntaxMessage &&
                   !isPrefixForm(line)) {
            return false;
        }
        if (output.substr(0, kAgain.size()) != kAgain) {
            return false;
        }
        output.remove_prefix(kAgain.size());
    }
    return true;
}

// Says where the two sessions first part, then stops the run.
[[noreturn]] void mismatch(const p2p::test::Session& got, const p2p::test::Session& want) {
    std::size_t same = 0;
    while (same < got.output.size() && same < want.output.size() &&
           got.output[same] == want.output[same]) {
        ++same;
    }
    std::fprintf(stderr,
                 "session differs from the model: status %d, model %d; input taken %zu, model "
                 "%zu; output %zu bytes, model %zu, alike for the first %zu; nodes left alive "
                 "%zu\n",
                 got.status, want.status, got.inputTaken, want.inputTaken, got.output.size(),
                 want.output.size(), same, got.liveNodes);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto session = p2p::test::runSession(std::string(input));
    const auto model = p2p::test::modelSession(input);
    if (session != model) {
        mismatch(session, model);
    }
    if (session.status != p2p::test::kStatusSuccess || !wellShaped(session.output)) {
        std::abort();
    }
    return 0;
}
