// Micro-benchmarks: converting a chain character by character, and printing a built tree.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "conversion.h"
#include "tree.h"

namespace {

// The postfix form of a left-deep (12+3+...) or right-deep (123...++) chain of `operands`.
std::string chain(bool leftDeep, std::size_t operands) {
    if (leftDeep) {
        std::string text = "1";
        for (std::size_t i = 1; i < operands; ++i) {
            text += "2+";
        }
        return text;
    }
    return std::string(operands, '1') + std::string(operands - 1, '+');
}

void convertChain(benchmark::State& state) {
    const std::string input = chain(state.range(0) == 0, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        p2p::Converter converter;
        for (const char c : input) {
            converter.step(c);
        }
        benchmark::DoNotOptimize(converter.finish());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(convertChain)->ArgsProduct({{0, 1}, {1'000, 1'000'000}})->Unit(benchmark::kMillisecond);

void printChain(benchmark::State& state) {
    const std::string input = chain(state.range(0) == 0, static_cast<std::size_t>(state.range(1)));
    p2p::Converter converter;
    for (const char c : input) {
        converter.step(c);
    }
    const p2p::Operand tree = converter.finish();
    for (auto _ : state) {
        std::ostringstream out;
        p2p::printPrefix(*tree.node, out);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(printChain)->ArgsProduct({{0, 1}, {1'000, 1'000'000}})->Unit(benchmark::kMillisecond);

}  // namespace
