// Memory for WebAssembly: one linear memory that only grows, with no address space to reserve and
// no pages to give back. Emscripten's mmap serves a mapping from its heap but cannot unmap part of
// one, nor reserve more than the heap can hold, so slabs and bulk blocks come straight from the
// heap, aligned, and the table that grows is allocated whole.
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

void adviseHugePages(void* /*memory*/, std::size_t /*bytes*/) noexcept {}

}  // namespace p2p::os
