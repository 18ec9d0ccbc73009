// Whether the tests are built with AddressSanitizer (P2P_TEST_ASAN), for those that check what
// it poisons; with it, its interface.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define P2P_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define P2P_TEST_ASAN 1
#endif
#if P2P_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif
