// A hint for walks that go down through memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2p {

// How far ahead of a walk to ask for memory: far enough that it arrives before the walk gets
// there, near enough that it is still in cache when it does.
inline constexpr std::size_t kPrefetchBytes = 1024;

// Asks the processor to start loading the memory kPrefetchBytes below `address`, where a walk
// that goes down through memory will be soon: a tree built from postfix input lies in memory in
// the order it was built, so walks that visit a node before the nodes built before it go down.
// Only a hint: the address is never read, so it need not lie inside any object.
inline void prefetchBelow([[maybe_unused]] const void* address) noexcept {
#if defined(__GNUC__)
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(address) - kPrefetchBytes;
    // From an integer: pointer arithmetic may not leave the object that `address` points into.
    __builtin_prefetch(reinterpret_cast<const void*>(ahead));  // NOLINT(performance-no-int-to-ptr)
#endif
}

}  // namespace p2p
