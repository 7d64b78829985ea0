#include "config/DecimalValue.h"

#include <limits>

namespace tarn {
namespace {

// The white space of the "C" locale, which std::stoi skips in a process that
// never changes its locale; spelled out so that a locale set elsewhere in the
// host process cannot change how the file reads.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int32_t> ParseDecimalInt32(const char* text) {
    const char* cursor = text;
    while (IsSpace(*cursor))
        ++cursor;
    const bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+')
        ++cursor;
    if (!IsDigit(*cursor))
        return std::nullopt;

    // The magnitude is checked after every digit, so it never exceeds the limit
    // by more than one digit's worth and 64 bits hold it for any length of input.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    int64_t magnitude = 0;
    for (; IsDigit(*cursor); ++cursor) {
        magnitude = magnitude * 10 + (*cursor - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace tarn
