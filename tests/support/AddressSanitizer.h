// Whether this build runs under AddressSanitizer (GCC and clang say so apart):
// defines KELVO_TEST_ASAN when it does. Any thread.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KELVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_TEST_ASAN 1
#endif
#endif
