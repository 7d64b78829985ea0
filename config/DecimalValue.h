// Reads a decimal attribute value the way std::stoi(text, nullptr, 10) does,
// without its exceptions: configuration files are written by hand, and a typo
// in one of them must not abort the process that reads it.

#ifndef WATCHDOGCDR_CONFIG_DECIMALVALUE_H
#define WATCHDOGCDR_CONFIG_DECIMALVALUE_H

#include <cstdint>
#include <optional>

namespace tarn {

// Skips leading white space, takes an optional sign and the digits that follow,
// and ignores the rest of `text`. Empty where std::stoi would throw: no digit
// where the number begins, or a number outside the signed 32-bit range.
// `text` must not be null.
std::optional<int32_t> ParseDecimalInt32(const char* text);

}  // namespace tarn

#endif  // WATCHDOGCDR_CONFIG_DECIMALVALUE_H
