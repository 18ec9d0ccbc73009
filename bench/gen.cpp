// Benchmark input generator: writes a valid postfix expression of N operands in a given shape,
// and the exact output the converter must give for it, so each benchmark run checks its result.
//
//   gen SHAPE N SEED INPUT EXPECTED [--blanks] [--wrap=COLUMNS] [--batch]
//
// SHAPE is left (12+3+4+...), right (123...+++), balanced or random. The input is the
// expression, 'e', and the answer n; --blanks puts random blanks between tokens, --wrap breaks
// the expression into lines. SHAPE lines is N short random expressions (1 to 8 operands) instead,
// each followed by 'e' and the answer y, the last by n. With --batch the input is what the
// filter (--batch) reads instead: each expression on a line of its own, no 'e', no answers.
// The expected prefix form comes from the tests' reference converter, independent of the
// program under test.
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

// N short expressions: the session's input and output, or the filter's.
void shortLines(std::uint64_t n, std::mt19937_64& random, bool batch, std::string& input,
                std::string& expected) {
    if (!batch) {
        expected = p2p::test::kPrompt;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string postfix = p2p::test::randomPostfix(random, 1 + random() % 8);
        const std::optional<std::string> prefix = p2p::test::referencePrefix(postfix);
        if (!prefix) {
            fail("generated an invalid expression");
        }
        input += postfix;
        if (batch) {
            input += '\n';
            expected += *prefix;
            expected += '\n';
        } else {
            input += i + 1 < n ? "e\ny\n" : "e\nn\n";
            expected += p2p::test::attemptOutput(*prefix);
        }
    }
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
        fail("usage: gen SHAPE N SEED INPUT EXPECTED [--blanks] [--wrap=COLUMNS] [--batch]");
    }
    const std::string_view shape = argv[1];
    const std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
    if (n == 0 || n > UINT32_MAX / 2) {
        fail("N must be between 1 and 2^31");
    }
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    bool blanks = false;
    bool batch = false;
    std::uint64_t wrap = 0;
    for (int i = 6; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--blanks") {
            blanks = true;
        } else if (option == "--batch") {
            batch = true;
        } else if (option.substr(0, 7) == "--wrap=") {
            wrap = std::strtoull(argv[i] + 7, nullptr, 10);
        } else {
            fail("unknown option");
        }
    }
    if (batch && wrap != 0) {
        fail("--wrap would break the one line that --batch reads");
    }
    if (shape == "lines") {
        std::string input;
        std::string expected;
        shortLines(n, random, batch, input, expected);
        writeFile(argv[4], input);
        writeFile(argv[5], expected);
        return 0;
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
    input += batch ? "\n" : "e\nn\n";
    const std::optional<std::string> prefix = p2p::test::referencePrefix(postfix);
    if (!prefix) {
        fail("generated an invalid expression");
    }
    const std::string expected =
        batch ? *prefix + "\n"
              : std::string(p2p::test::kPrompt) + p2p::test::attemptOutput(*prefix);
    writeFile(argv[4], input);
    writeFile(argv[5], expected);
    return 0;
}
