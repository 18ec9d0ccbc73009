// Aligned memory from the operating system. On Windows, VirtualAlloc returns regions aligned to
// the allocation granularity (64 KiB) and reserves exactly what is asked; the C runtime's aligned
// allocation would reserve up to twice that, which a 32-bit process cannot spare. Elsewhere the
// aligned global allocator serves, and Linux is asked for huge pages.
#include "system.h"

#include <cassert>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

namespace p2p::os {

#if defined(_WIN32)

// VirtualAlloc aligns to the allocation granularity, 64 KiB, and no more.
void* acquireAligned(std::size_t bytes) {
    assert(bytes <= (std::size_t{1} << 16) && "an alignment that VirtualAlloc gives");
    void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void releaseAligned(void* memory, std::size_t /*bytes*/) noexcept {
    VirtualFree(memory, 0, MEM_RELEASE);
}

#else

void* acquireAligned(std::size_t bytes) {
    return ::operator new (bytes, std::align_val_t{bytes});
}

void releaseAligned(void* memory, std::size_t bytes) noexcept {
    ::operator delete (memory, std::align_val_t{bytes});
}

#endif

void adviseHugePages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A fresh 4 KiB page costs a fault each; one 2 MiB page covers 512 of them. Only a hint:
    // where it is refused, the memory simply uses small pages.
    static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
}

}  // namespace p2p::os
