// The floor of the end-to-end benchmark: a program that writes the same bytes as postfix2prefix
// for valid input while building no tree, so that the benchmark can show what reading the input
// and writing the output cost on their own.
//
// It reads the whole of standard input at once and converts each expression with two passes over
// its text and stacks of positions: no nodes and no pointers. Input that is not a valid
// expression ends it with status 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "block_stack.h"
#include "bulk.h"
#include "test_support.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isOperator(char c) {
    return c == '+' || c == '-' || c == '*' || c == '/';
}

// Every byte of a stream, in a bulk block (in huge pages, as the program's large buffers: on a
// virtual machine a page fault costs more than the work done on the page). The block is sized
// by the stream's length when it can be told, else doubled as needed.
struct Text {
    p2p::BulkBlock block{std::size_t{1} << 21};
    std::size_t size = 0;
};

Text readAll(std::FILE* file) {
    Text text;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            text.block = p2p::BulkBlock(static_cast<std::size_t>(size) + 1);  // one more: the end
        }
    }
    for (;;) {
        if (text.size == text.block.size()) {
            p2p::BulkBlock larger(2 * text.block.size());
            std::memcpy(larger.data(), text.block.data(), text.size);
            text.block = std::move(larger);
        }
        const std::size_t got =
            std::fread(text.block.data() + text.size, 1, text.block.size() - text.size, file);
        text.size += got;
        if (got == 0) {
            return text;
        }
    }
}

// The length of each operator's left operand, in the order of the operators, packed in 7-bit
// groups so that a short length costs a byte: written forwards, read backwards, the byte that
// ends a length backwards (its lowest group) has its top bit clear and the others set.
class Lengths {
public:
    // Room for `operators` lengths of 32 bits: five bytes each at most.
    explicit Lengths(std::size_t operators) : bytes_(5 * operators + 1) {}

    void push(std::uint32_t length) {
        bytes_.data()[used_++] = static_cast<char>(length & 0x7F);
        for (length >>= 7; length != 0; length >>= 7) {
            bytes_.data()[used_++] = static_cast<char>(0x80 | (length & 0x7F));
        }
    }
    std::uint32_t popBack() {
        std::uint32_t length = 0;
        for (;;) {
            const auto byte = static_cast<unsigned char>(bytes_.data()[--used_]);
            length = (length << 7) | (byte & 0x7FU);
            if ((byte & 0x80U) == 0) {
                return length;
            }
        }
    }

private:
    p2p::BulkBlock bytes_;
    std::size_t used_ = 0;
};

// The prefix form of `postfix` (digits and operators only) into `prefix`, or false when it is not
// valid. A forward pass notes the length of each operator's left operand; a backward pass puts
// each token in its place: an operator at the next free position of its span, its right operand
// (the token just before it) after the operator and the whole left operand, its left operand
// right after the operator.
bool convert(std::string_view postfix, char* prefix) {
    const auto count = static_cast<std::uint32_t>(postfix.size());
    Lengths lengths(count / 2);
    p2p::BlockStack<std::uint32_t> stack;  // forward: starts of the operands; backward: positions
    for (std::uint32_t i = 0; i < count; ++i) {
        if (isDigit(postfix[i])) {
            stack.push(i);
        } else if (isOperator(postfix[i]) && stack.size() >= 2) {
            const std::uint32_t right = stack.top();
            stack.pop();
            lengths.push(right - stack.top());
        } else {
            return false;
        }
    }
    if (stack.size() != 1) {
        return false;
    }
    stack.top() = 0;
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t at = stack.top();
        stack.pop();
        prefix[at] = postfix[i];
        if (isOperator(postfix[i])) {
            stack.push(at + 1);
            stack.push(at + 1 + lengths.popBack());
        }
    }
    return true;
}

void write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main() {
    const Text text = readAll(stdin);
    char* input = text.block.data();
    std::size_t at = 0;
    const auto next = [&]() -> int {
        while (at < text.size && isBlank(input[at])) {
            ++at;
        }
        return at < text.size ? static_cast<unsigned char>(input[at++]) : -1;
    };
    write(p2p::test::kPrompt);
    for (;;) {
        // The expression's tokens, moved down over the blanks between them, in place.
        const std::size_t begin = at;
        std::size_t end = begin;
        for (int c = next(); c != -1 && c != 'e'; c = next()) {
            input[end++] = static_cast<char>(c);
        }
        const std::string_view postfix(input + begin, end - begin);
        const p2p::BulkBlock prefix(postfix.size() + 1);
        if (!convert(postfix, prefix.data())) {
            std::fputs("floor: only valid expressions\n", stderr);
            return 1;
        }
        write({prefix.data(), postfix.size()});
        write(postfix.size() == 1 ? "\n\n" : "\n");
        write(p2p::test::kAgain);
        const int answer = next();
        if (answer != 'y' && answer != 'Y') {
            break;
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
