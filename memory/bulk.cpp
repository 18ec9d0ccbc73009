// Bulk blocks: whole huge pages for the large blocks of systems that offer them
// (os::inHugePages), mapped from the system so that they reserve only what they use; the global
// allocator otherwise.
#include "bulk.h"

#include <new>

#include "checkers.h"
#include "system.h"

namespace p2p {

namespace {

using os::kHugePageBytes;

std::size_t wholeHugePages(std::size_t bytes) noexcept {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* allocateBulk(std::size_t bytes) {
    if (!os::inHugePages(bytes)) {
        return ::operator new(bytes);
    }
    const std::size_t whole = wholeHugePages(bytes);
    void* memory = os::acquireAligned(whole, kHugePageBytes);
    os::adviseHugePages(memory, whole);
    // Mapped straight from the system, where valgrind sees no allocation: told so, it checks
    // the block for leaks as it does what comes from the global allocator.
    checkers::allocated(memory, bytes);
    return memory;
}

void deallocateBulk(void* memory, std::size_t bytes) noexcept {
    if (!os::inHugePages(bytes)) {
        ::operator delete(memory);
    } else {
        checkers::freed(memory, bytes);
        checkers::returnedToSystem(memory, bytes);
        os::releaseAligned(memory, wholeHugePages(bytes), kHugePageBytes);
    }
}

}  // namespace p2p
