// The machine's memory, in the two figures that the benchmark's ratios move with: how long a
// random access to memory takes (a chase of pointers through a buffer far larger than any cache,
// each load waiting on the one before), and how fast memcpy moves a large buffer.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nanoseconds per hop of a chase through one random cycle over `bytes` of indices.
double chaseNanoseconds(std::size_t bytes, std::size_t hops) {
    std::vector<std::size_t> next(bytes / sizeof(std::size_t));
    std::iota(next.begin(), next.end(), std::size_t{0});
    std::mt19937_64 random(1);
    // Sattolo's shuffle: one cycle through every slot, so the chase never falls into a shorter
    // loop.
    for (std::size_t i = next.size() - 1; i > 0; --i) {
        std::swap(next[i], next[std::uniform_int_distribution<std::size_t>(0, i - 1)(random)]);
    }
    std::size_t at = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < hops; ++i) {
        at = next[at];
    }
    const double seconds = secondsSince(start);
    std::printf("%s", at == next.size() ? " " : "");  // the chase's end is used
    return seconds * 1e9 / static_cast<double>(hops);
}

// Gigabytes per second that memcpy moves between two buffers of `bytes`, the best of `rounds`.
double memcpyGigabytes(std::size_t bytes, int rounds) {
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 0);
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        best = std::max(best, static_cast<double>(bytes) / secondsSince(start) / 1e9);
        from[static_cast<std::size_t>(round)] = to[bytes - 1 - static_cast<std::size_t>(round)];
    }
    return best;
}

}  // namespace

int main() {
    constexpr std::size_t kBytes = std::size_t{256} << 20;
    const double latency = chaseNanoseconds(kBytes, 20'000'000);
    const double bandwidth = memcpyGigabytes(kBytes, 5);
    std::printf(
        "machine: random memory access %.0f ns (pointer chase over 256 MiB), memcpy %.1f "
        "GB/s (256 MiB, best of 5)\n",
        latency, bandwidth);
    return 0;
}
