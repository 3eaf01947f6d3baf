// Whether this test program is built with a sanitizer, for the tests that cannot hold there: the sanitizers
// reserve terabytes of address space at start, so no address-space limit can hold, and ThreadSanitizer takes
// a second or more a run.
#pragma once

namespace novrek::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZED = true;
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif

}  // namespace novrek::testing
