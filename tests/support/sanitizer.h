// Whether the tests are built with AddressSanitizer (P2P_TEST_ASAN), for those that check what
// it poisons; with it, its interface. And whether with ThreadSanitizer (P2P_TEST_TSAN), whose
// runtime maps memory of its own as locks and threads come and go.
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

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define P2P_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define P2P_TEST_TSAN 1
#endif
