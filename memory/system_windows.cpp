// Aligned memory from Windows: VirtualAlloc returns regions aligned to the allocation granularity
// (64 KiB), reserving no more address space than it hands out, and reserves address space apart
// from the memory behind it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cassert>
#include <new>

#include "system.h"

namespace p2p::os {

// VirtualAlloc aligns to the allocation granularity, 64 KiB, and no more.
void* acquireAligned(std::size_t size, [[maybe_unused]] std::size_t alignment) {
    assert(alignment <= (std::size_t{1} << 16) && "an alignment that VirtualAlloc gives");
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void releaseAligned(void* memory, std::size_t /*size*/, std::size_t /*alignment*/) noexcept {
    VirtualFree(memory, 0, MEM_RELEASE);
}

void* reserve(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void commit(void* memory, std::size_t size) {
    if (VirtualAlloc(memory, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        throw std::bad_alloc();
    }
}

// Large pages on Windows need a privilege that a user's process does not hold, and VirtualAlloc
// aligns to no more than 64 KiB: every buffer comes from the global allocator.
bool inHugePages(std::size_t /*bytes*/) noexcept {
    return false;
}

// Windows has no such hint for memory that a program commits itself.
void adviseHugePages(void* /*memory*/, std::size_t /*bytes*/) noexcept {}

}  // namespace p2p::os
