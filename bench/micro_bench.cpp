// Micro-benchmarks of the paths the program takes: a whole expression through takeRun, beside
// the one-character step that --steps and the edges of runs use, and a fresh tree printed and
// freed in one walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "conversion.h"
#include "test_support.h"
#include "tree.h"

namespace {

enum Shape : std::int64_t { kLeftDeep, kRightDeep, kRandom };

// The postfix form of `operands` operands in a left-deep chain (12+3+...), a right-deep one
// (123...++), or a random tree.
std::string expression(std::int64_t shape, std::size_t operands) {
    switch (shape) {
        case kLeftDeep: {
            std::string text = "1";
            for (std::size_t i = 1; i < operands; ++i) {
                text += "2+";
            }
            return text;
        }
        case kRightDeep:
            return std::string(operands, '1') + std::string(operands - 1, '+');
        default: {
            std::mt19937_64 random(1);
            return p2p::test::randomPostfix(random, operands);
        }
    }
}

std::string expressionOf(const benchmark::State& state) {
    return expression(state.range(0), static_cast<std::size_t>(state.range(1)));
}

void setItems(benchmark::State& state, const std::string& input) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The whole expression in one run, as the console hands over input without blanks.
void takeRun(benchmark::State& state) {
    const std::string input = expressionOf(state);
    for (auto _ : state) {
        p2p::Converter converter;
        if (converter.takeRun(input) != input.size()) {
            state.SkipWithError("the run stopped early");
            break;
        }
        benchmark::DoNotOptimize(converter.finish());
    }
    setItems(state, input);
}

// One character at a time.
void step(benchmark::State& state) {
    const std::string input = expressionOf(state);
    for (auto _ : state) {
        p2p::Converter converter;
        for (const char c : input) {
            converter.step(c);
        }
        benchmark::DoNotOptimize(converter.finish());
    }
    setItems(state, input);
}

// The result printed and freed, as the console writes it: a fresh tree each time, built outside
// the timing.
void printAndFree(benchmark::State& state) {
    const std::string input = expressionOf(state);
    p2p::Converter converter;
    for (auto _ : state) {
        state.PauseTiming();
        converter.takeRun(input);
        p2p::Operand tree = converter.finish();
        std::ostringstream out;
        state.ResumeTiming();
        p2p::printPrefixAndFree(std::move(tree.node), out);
        benchmark::DoNotOptimize(out.tellp());
    }
    setItems(state, input);
}

const auto kShapes = {std::int64_t{kLeftDeep}, std::int64_t{kRightDeep}, std::int64_t{kRandom}};

BENCHMARK(takeRun)->ArgsProduct({kShapes, {1'000, 1'000'000}})->Unit(benchmark::kMillisecond);
BENCHMARK(step)->ArgsProduct({kShapes, {1'000, 1'000'000}})->Unit(benchmark::kMillisecond);
BENCHMARK(printAndFree)->ArgsProduct({kShapes, {1'000, 1'000'000}})->Unit(benchmark::kMillisecond);

}  // namespace
