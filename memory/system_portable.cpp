// Aligned memory where the system's own calls are not used: from the aligned global allocator,
// which may reserve up to twice the alignment more address space than it hands out.
#include <new>

#include "system.h"

namespace p2p::os {

void* acquireAligned(std::size_t size, std::size_t alignment) {
    return ::operator new (size, std::align_val_t{alignment});
}

void releaseAligned(void* memory, std::size_t /*size*/, std::size_t alignment) noexcept {
    ::operator delete (memory, std::align_val_t{alignment});
}

void* reserve(std::size_t size) {
    return ::operator new(size);
}

void commit(void* /*memory*/, std::size_t /*size*/) {}

// No huge pages to ask for: every buffer comes from the global allocator.
bool inHugePages(std::size_t /*bytes*/) noexcept {
    return false;
}

void adviseHugePages(void* /*memory*/, std::size_t /*bytes*/) noexcept {}

}  // namespace p2p::os
