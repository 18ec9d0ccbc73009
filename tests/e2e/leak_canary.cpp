// A program that leaks one tree node on purpose and frees another, for the leak check to find:
// under valgrind exactly one block must be reported definitely lost. Where the pool's requests to
// valgrind (memory/checkers.h) are not compiled in, nodes are invisible to it, nothing is
// reported, and the leak check of the program, which would then pass whatever it leaks, fails
// with this instead.
#include <string_view>

#include "conversion.h"

int main() {
    p2p::Converter converter;
    for (const char c : std::string_view("12+")) {
        converter.step(c);
    }
    p2p::Operand kept = converter.finish();
    // The reference given up and never adopted back: nothing names the node any more.
    static_cast<void>(kept.node.release());
    for (const char c : std::string_view("34-")) {
        converter.step(c);
    }
    const p2p::Operand freed = converter.finish();  // dropped at the end, as it should be
    return freed.isLeaf ? 1 : 0;
}
