// The few calls that ask the operating system for memory directly. Internal to the memory
// library.
#pragma once

#include <cstddef>

namespace p2p::os {

// Bytes of one huge page on x86; on Linux, buffers of this size and up ask for huge pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// Memory of `bytes`, aligned to `bytes` (a power of two; on Windows at most 64 KiB). Throws
// std::bad_alloc.
void* acquireAligned(std::size_t bytes);
// Precondition: `memory` came from acquireAligned(bytes).
void releaseAligned(void* memory, std::size_t bytes) noexcept;

// Asks Linux to back `memory` with transparent huge pages; elsewhere, or where refused, nothing.
void adviseHugePages(void* memory, std::size_t bytes) noexcept;

}  // namespace p2p::os
