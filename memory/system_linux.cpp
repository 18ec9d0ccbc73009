// Aligned memory from Linux's mappings, reserving no more address space than it hands out: the
// aligned global allocator would reserve up to twice the alignment more, which a 32-bit process,
// or any process under an address-space limit, cannot spare. A mapping is made larger by the
// alignment and its unaligned ends are unmapped at once, and huge pages are asked for.
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <new>

#include "system.h"

namespace p2p::os {

namespace {

std::size_t pageBytes() noexcept {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t wholeSystemPages(std::size_t bytes) noexcept {
    const std::size_t page = pageBytes();
    return (bytes + page - 1) / page * page;
}

}  // namespace

// Any stretch of `alignment` bytes holds an aligned address, so the mapping is longer by that
// less a page; only for the moment between the two calls is more reserved than kept.
void* acquireAligned(std::size_t size, std::size_t alignment) {
    assert(alignment != 0 && (alignment & (alignment - 1)) == 0 && "a power of two");
    const std::size_t slack = alignment > pageBytes() ? alignment - pageBytes() : 0;
    if (size > std::numeric_limits<std::size_t>::max() - slack - pageBytes()) {
        throw std::bad_alloc();  // no such mapping fits in the address space
    }
    const std::size_t kept = wholeSystemPages(size);
    void* mapped =
        mmap(nullptr, kept + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) & ~std::uintptr_t{alignment - 1};
    const std::size_t head = aligned - start;
    auto* memory = static_cast<std::byte*>(mapped) + head;
    if (head != 0) {
        munmap(mapped, head);
    }
    if (slack != head) {
        munmap(memory + kept, slack - head);
    }
    return memory;
}

void releaseAligned(void* memory, std::size_t size, std::size_t /*alignment*/) noexcept {
    munmap(memory, wholeSystemPages(size));
}

// Pages of an anonymous mapping take memory only once touched; MAP_NORESERVE asks for no
// commitment of swap for the rest either.
void* reserve(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return memory;
}

void commit(void* /*memory*/, std::size_t /*size*/) {}

bool inHugePages(std::size_t bytes) noexcept {
    return bytes >= kHugePageBytes;
}

void adviseHugePages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    // A fresh 4 KiB page costs a fault each; one 2 MiB page covers 512 of them. Only a hint:
    // where it is refused, the memory simply uses small pages.
    static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
}

}  // namespace p2p::os
