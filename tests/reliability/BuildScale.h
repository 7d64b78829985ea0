// How much work the load tests do. The sanitizer builds run the same code
// several times slower (ThreadSanitizer most of all), so they get less, and
// an environment variable can set any amount for a longer run by hand.

#ifndef WATCHDOGCDR_TESTS_RELIABILITY_BUILDSCALE_H
#define WATCHDOGCDR_TESTS_RELIABILITY_BUILDSCALE_H

#include <cstdlib>

#include "Sanitizers.h"

namespace reliability {

using testsupport::kAddressSanitizer;
using testsupport::kThreadSanitizer;

// `normal` in the plain build, `sanitized` under a sanitizer, or the value of
// the environment variable `override` when it holds a positive number.
inline long Scaled(const char* override, long normal, long sanitized) {
    if (const char* text = std::getenv(override)) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0)
            return value;
    }
    return kThreadSanitizer || kAddressSanitizer ? sanitized : normal;
}

}  // namespace reliability

#endif  // WATCHDOGCDR_TESTS_RELIABILITY_BUILDSCALE_H
