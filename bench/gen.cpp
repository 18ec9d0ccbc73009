// Benchmark input generator: writes a valid postfix expression of N operands in a given shape,
// and the exact output the converter must give for it, so each benchmark run checks its result.
//
//   gen SHAPE N SEED INPUT EXPECTED [--blanks] [--wrap=COLUMNS]
//
// SHAPE is left (12+3+4+...), right (123...+++), balanced or random. The input is the
// expression, 'e', and the answer n; --blanks puts random blanks between tokens, --wrap breaks
// the expression into lines. The prefix form is computed here on an explicit tree of indices,
// independently of the program under test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPrompt =
    "Input the Express(\xCA\xE4\xC8\xEB 'e'\xB1\xEA\xCA\xB6\xBD\xE1\xCA\xF8):";
constexpr std::string_view kAgain = "Try again?(y/n)\n";
constexpr std::string_view kOperators = "+-*/";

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
        std::uint64_t pushed = 0;
        std::uint64_t depth = 0;
        while (pushed < n || depth > 1) {
            if (depth >= 2 && (pushed == n || random() % 2 == 0)) {
                out += op();
                --depth;
            } else {
                out += digit();
                ++pushed;
                ++depth;
            }
        }
    } else {
        fail("shape must be left, right, balanced or random");
    }
    return out;
}

// The prefix form of a postfix token string, by building the tree as indices and walking it
// with an explicit stack.
std::string prefixOf(const std::string& postfix) {
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> left(postfix.size(), kNone);
    std::vector<std::uint32_t> right(postfix.size(), kNone);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t i = 0; i < postfix.size(); ++i) {
        if (kOperators.find(postfix[i]) != std::string_view::npos) {
            right[i] = stack.back();
            stack.pop_back();
            left[i] = stack.back();
            stack.back() = i;
        } else {
            stack.push_back(i);
        }
    }
    std::string out;
    out.reserve(postfix.size());
    std::vector<std::uint32_t> pending{stack.back()};
    while (!pending.empty()) {
        const std::uint32_t node = pending.back();
        pending.pop_back();
        out += postfix[node];
        if (left[node] != kNone) {
            pending.push_back(right[node]);
            pending.push_back(left[node]);
        }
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
    const std::string prefix = prefixOf(postfix);
    std::string expected(kPrompt);
    expected += prefix;
    expected += prefix.size() == 1 ? "\n\n" : "\n";
    expected += kAgain;
    writeFile(argv[4], input);
    writeFile(argv[5], expected);
    return 0;
}
