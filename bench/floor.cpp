// The floor of the end-to-end benchmark: a program that writes the same bytes as postfix2prefix
// for valid input while building no tree, so that the benchmark can show what reading the input
// and writing the output cost on their own.
//
// It reads the whole of standard input at once. For each expression, a forward pass notes where
// the operands of every token begin, and a backward pass places every token at its final
// position in the prefix form: arrays and a stack of positions, no nodes and no pointers.
// Input that is not a valid expression ends it with status 1.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace {

using p2p::test::kDigits;
using p2p::test::kOperators;

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Every byte of a stream, read in large blocks.
std::string readAll(std::FILE* file) {
    std::string data;
    std::size_t used = 0;
    for (std::size_t block = std::size_t{1} << 20;; block *= 2) {
        data.resize(used + block);
        const std::size_t got = std::fread(data.data() + used, 1, block, file);
        used += got;
        if (got < block) {
            break;
        }
    }
    data.resize(used);
    return data;
}

// The prefix form of `postfix` (digits and operators only), or nothing when it is not valid.
// The subtree of a token is the run of tokens from its start to itself. Going backwards, each
// operator's right operand is the token just before it and goes after the operator and the whole
// left operand; its left operand goes right after the operator.
bool convert(std::string_view postfix, std::string& prefix) {
    const auto count = static_cast<std::uint32_t>(postfix.size());
    std::vector<std::uint32_t> start(count);
    std::vector<std::uint32_t> stack;  // forward: starts of the operands; backward: positions
    for (std::uint32_t i = 0; i < count; ++i) {
        if (kDigits.find(postfix[i]) != std::string_view::npos) {
            start[i] = i;
            stack.push_back(i);
        } else if (kOperators.find(postfix[i]) != std::string_view::npos && stack.size() >= 2) {
            stack.pop_back();
            start[i] = stack.back();
        } else {
            return false;
        }
    }
    if (stack.size() != 1) {
        return false;
    }
    prefix.resize(count);
    stack.assign(1, 0);
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        prefix[at] = postfix[i];
        if (start[i] != i) {
            const std::uint32_t leftLength = start[i - 1] - start[i];
            stack.push_back(at + 1);
            stack.push_back(at + 1 + leftLength);
        }
    }
    return true;
}

}  // namespace

int main() {
    const std::string input = readAll(stdin);
    std::string output(p2p::test::kPrompt);
    std::string postfix;
    std::string prefix;
    std::size_t at = 0;
    const auto next = [&]() -> int {
        while (at < input.size() && isBlank(input[at])) {
            ++at;
        }
        return at < input.size() ? static_cast<unsigned char>(input[at++]) : -1;
    };
    for (;;) {
        postfix.clear();
        for (int c = next(); c != -1 && c != 'e'; c = next()) {
            postfix += static_cast<char>(c);
        }
        if (!convert(postfix, prefix)) {
            std::fputs("floor: only valid expressions\n", stderr);
            return 1;
        }
        output += p2p::test::attemptOutput(prefix);
        const int answer = next();
        if (answer != 'y' && answer != 'Y') {
            break;
        }
    }
    return std::fwrite(output.data(), 1, output.size(), stdout) == output.size() ? 0 : 1;
}
