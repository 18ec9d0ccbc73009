// The few calls that ask the operating system for memory directly. Internal to the memory
// library. Each platform has its own file: system_linux.cpp, system_windows.cpp, and
// system_portable.cpp for every other system.
#pragma once

#include <cstddef>

namespace p2p::os {

// Bytes of one huge page on x86.
inline constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// Memory of `size` bytes, aligned to `alignment` (a power of two; on Windows at most 64 KiB).
// On Linux and Windows it reserves no more address space than `size` rounded up to whole pages;
// elsewhere the aligned global allocator decides. Throws std::bad_alloc.
void* acquireAligned(std::size_t size, std::size_t alignment);
// Precondition: `memory` came from acquireAligned(size, alignment) with the same arguments.
void releaseAligned(void* memory, std::size_t size, std::size_t alignment) noexcept;

// Address space of `size` bytes for a table that grows, never given back: on Windows reserved
// and not yet usable, on Linux usable with memory only behind the pages touched, elsewhere
// allocated. Throws std::bad_alloc.
void* reserve(std::size_t size);
// Makes the `size` bytes at `memory`, inside a reservation, usable. Throws std::bad_alloc.
void commit(void* memory, std::size_t size);

// Whether a bulk block of `bytes` is worth whole huge pages of its own, aligned to them and taken
// straight from the system: on Linux from one huge page up, where that saves 511 page faults in
// 512; elsewhere never, and bulk blocks come from the global allocator.
bool inHugePages(std::size_t bytes) noexcept;
// Asks Linux to back `memory` with transparent huge pages; elsewhere, or where refused, nothing.
void adviseHugePages(void* memory, std::size_t bytes) noexcept;

}  // namespace p2p::os
