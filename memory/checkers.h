// What the memory library tells memory checkers about the memory it hands out: AddressSanitizer
// by poisoning, valgrind memcheck by its client requests for custom allocators. Internal to the
// memory library. Each kind of request is compiled in only where it applies, and costs nothing
// elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define P2P_CHECK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define P2P_CHECK_ASAN 1
#endif
#if defined(P2P_CHECK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// The build asks for valgrind's requests (P2P_VALGRIND) where the valgrind suites run; a system
// without valgrind's headers, such as a MinGW cross build, leaves them out.
#if defined(P2P_VALGRIND) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define P2P_CHECK_MEMCHECK 1
#endif
#endif

namespace p2p::checkers {

// Whether valgrind's requests are compiled in.
#if defined(P2P_CHECK_MEMCHECK)
inline constexpr bool kMemcheck = true;
#else
inline constexpr bool kMemcheck = false;
#endif

// Whether the program runs under valgrind now: false without it, at the cost of a few
// instructions.
inline bool underValgrind() noexcept {
#if defined(P2P_CHECK_MEMCHECK)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// Each function below is named for what the checkers are told about the memory it is given.

// A chunk allocated to the program: addressable, and to valgrind a heap block of its own, so that a
// chunk never freed is a leak. Its bytes are undefined.
inline void allocated([[maybe_unused]] void* chunk, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MALLOCLIKE_BLOCK(chunk, bytes, 0, 0);
#endif
}

// As allocated, for a chunk that the program wrote before it was counted as allocated: each of
// its bytes stays defined or undefined as the writes left it, so that valgrind still reports a
// read of a byte never written. Its bytes must be addressable already (undefined() below).
inline void allocatedAsWritten([[maybe_unused]] void* chunk,
                               [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    // Making a heap block marks all its bytes alike: their marks are saved first and put back
    // after, on the stack for chunks of a node's size, on the heap for larger ones.
    constexpr std::size_t kOnStack = 256;
    std::array<unsigned char, kOnStack> small{};
    std::vector<unsigned char> large(bytes > kOnStack ? bytes : 0);
    unsigned char* marks = bytes > kOnStack ? large.data() : small.data();
    static_cast<void>(VALGRIND_GET_VBITS(chunk, marks, bytes));
    VALGRIND_MALLOCLIKE_BLOCK(chunk, bytes, 0, 0);
    static_cast<void>(VALGRIND_SET_VBITS(chunk, marks, bytes));
#endif
}

// A chunk freed: to valgrind its heap block is freed, and neither checker lets the program touch it
// any more. A chunk freed twice is reported by valgrind as an invalid free.
inline void freed([[maybe_unused]] void* chunk, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_FREELIKE_BLOCK(chunk, 0);
#endif
#if defined(P2P_CHECK_ASAN)
    ASAN_POISON_MEMORY_REGION(chunk, bytes);
#endif
}

// Memory the library holds but has not allocated to the program: no access to it.
inline void noAccess([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MAKE_MEM_NOACCESS(memory, bytes);
#endif
}

// Memory not allocated that the library itself reads and writes for a moment (a freed chunk's
// link): addressable and, to valgrind, defined, but no heap block.
inline void defined([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MAKE_MEM_DEFINED(memory, bytes);
#endif
}

// Memory not allocated that is about to be written before anything reads it (fresh chunks):
// addressable and, to valgrind, undefined until written, but no heap block.
inline void undefined([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MAKE_MEM_UNDEFINED(memory, bytes);
#endif
}

// Memory about to be returned to the system: whatever the system maps there next must carry no
// marks of ours.
inline void returnedToSystem([[maybe_unused]] void* memory,
                             [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

}  // namespace p2p::checkers
