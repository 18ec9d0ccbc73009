// What the memory library tells memory checkers about the memory it hands out: AddressSanitizer
// by poisoning, valgrind memcheck by its client requests for custom allocators. Internal to the
// memory library. Each kind of request is compiled in only where it applies, and costs nothing
// elsewhere.
#pragma once

#include <cstddef>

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

// A chunk handed out to the program: addressable, and to valgrind a block of its own, so that a
// chunk never given back is a leak. Its bytes are undefined, or defined when `written` (the
// program wrote them before the chunk was counted as handed out).
inline void handOut([[maybe_unused]] void* chunk, [[maybe_unused]] std::size_t bytes,
                    [[maybe_unused]] bool written = false) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MALLOCLIKE_BLOCK(chunk, bytes, 0, written ? 1 : 0);
#endif
}

// A chunk given back: to valgrind its block is freed, and neither checker lets the program touch
// it any more. A chunk given back twice is reported by valgrind as an invalid free.
inline void takeBack([[maybe_unused]] void* chunk, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_FREELIKE_BLOCK(chunk, 0);
#endif
#if defined(P2P_CHECK_ASAN)
    ASAN_POISON_MEMORY_REGION(chunk, bytes);
#endif
}

// Memory the library holds but has not handed out: the program may not touch it.
inline void closeOff([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MAKE_MEM_NOACCESS(memory, bytes);
#endif
}

// Memory not handed out that the library itself works in for a moment (a freed chunk's link, a
// run's room): readable and writable, and to valgrind defined, but no block.
inline void open([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
#if defined(P2P_CHECK_MEMCHECK)
    VALGRIND_MAKE_MEM_DEFINED(memory, bytes);
#endif
}

// Memory about to go back to the system: whatever is mapped there next must carry no old marks.
inline void forget([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(P2P_CHECK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

}  // namespace p2p::checkers
