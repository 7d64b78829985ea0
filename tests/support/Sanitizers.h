// Which sanitizer a test is built with, for the cases that cannot run under
// one. GCC defines __SANITIZE_THREAD__ and __SANITIZE_ADDRESS__; clang
// answers __has_feature instead.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_SANITIZERS_H
#define WATCHDOGCDR_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_THREAD__)
#define WATCHDOGCDR_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WATCHDOGCDR_TEST_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define WATCHDOGCDR_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WATCHDOGCDR_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace testsupport {

#if defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(WATCHDOGCDR_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Why a case that forks a process with threads and then starts threads or
// takes locks in the child is skipped under ThreadSanitizer.
inline constexpr char kThreadSanitizerForkSkip[] =
    "ThreadSanitizer cannot start threads after a multi-threaded fork";

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_SANITIZERS_H
