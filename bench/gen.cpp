// Benchmark input generator: writes a valid postfix expression of N operands in a given shape,
// and the exact output the converter must give for it, so each benchmark run checks its result.
//
//   gen SHAPE N SEED INPUT EXPECTED [--blanks] [--wrap=COLUMNS]
//
// SHAPE is left (12+3+4+...), right (123...+++), balanced or random. The input is the
// expression, 'e', and the answer n; --blanks puts random blanks between tokens, --wrap breaks
// the expression into lines. The expected prefix form comes from the tests' reference converter,
// independent of the program under test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "test_support.h"

namespace {

using p2p::test::kOperators;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "gen: %s\n", message);
    std::exit(2);
}

// Postfix tokens of a balanced tree over `leaves` operands: both halves, then the operator.
// Recursion depth is the logarithm of the size.
void balanced(std::uint64_t leaves, std::mt19937_64& random, std::string& out) {
    if (leaves == 1) {
        out += static_cast<char>('0' + random() % 10);
        return;
    }
    balanced((leaves + 1) / 2, random, out);
    balanced(leaves / 2, random, out);
    out += kOperators[random() % 4];
}

std::string postfixOf(std::string_view shape, std::uint64_t n, std::mt19937_64& random) {
    std::string out;
    out.reserve(2 * n);
    auto digit = [&] { return static_cast<char>('0' + random() % 10); };
    auto op = [&] { return kOperators[random() % 4]; };
    if (shape == "left") {
        out += digit();
        for (std::uint64_t i = 1; i < n; ++i) {
            out += digit();
            out += op();
        }
    } else if (shape == "right") {
        for (std::uint64_t i = 0; i < n; ++i) {
            out += digit();
        }
        for (std::uint64_t i = 1; i < n; ++i) {
            out += op();
        }
    } else if (shape == "balanced") {
        balanced(n, random, out);
    } else if (shape == "random") {
        out = p2p::test::randomPostfix(random, n);
    } else {
        fail("shape must be left, right, balanced or random");
    }
    return out;
}

void writeFile(const char* path, const std::string& data) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
        std::fclose(file) != 0) {
        fail("cannot write output file");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fail("usage: gen SHAPE N SEED INPUT EXPECTED [--blanks] [--wrap=COLUMNS]");
    }
    const std::string_view shape = argv[1];
    const std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
    if (n == 0 || n > UINT32_MAX / 2) {
        fail("N must be between 1 and 2^31");
    }
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    bool blanks = false;
    std::uint64_t wrap = 0;
    for (int i = 6; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--blanks") {
            blanks = true;
        } else if (option.substr(0, 7) == "--wrap=") {
            wrap = std::strtoull(argv[i] + 7, nullptr, 10);
        } else {
            fail("unknown option");
        }
    }
    const std::string postfix = postfixOf(shape, n, random);
    std::string input;
    input.reserve(postfix.size() * (blanks ? 2 : 1) + 8);
    std::uint64_t column = 0;
    for (const char token : postfix) {
        input += token;
        ++column;
        if (blanks && random() % 4 == 0) {
            input += " \t"[random() % 2];
            ++column;
        }
        if (wrap != 0 && column >= wrap) {
            input += '\n';
            column = 0;
        }
    }
    input += "e\nn\n";
    const std::optional<std::string> prefix = p2p::test::referencePrefix(postfix);
    if (!prefix) {
        fail("generated an invalid expression");
    }
    const std::string expected =
        std::string(p2p::test::kPrompt) + p2p::test::attemptOutput(*prefix);
    writeFile(argv[4], input);
    writeFile(argv[5], expected);
    return 0;
}
