// printf into a string, for tests that write log lines with the library's
// own formats.

#ifndef WATCHDOGCDR_TESTS_TOOLS_PRINTEDTEXT_H
#define WATCHDOGCDR_TESTS_TOOLS_PRINTEDTEXT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace wdctool {

__attribute__((format(printf, 1, 2))) inline std::string Printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::string text(static_cast<size_t>(std::vsnprintf(nullptr, 0, format, args)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    return text;
}

}  // namespace wdctool

#endif  // WATCHDOGCDR_TESTS_TOOLS_PRINTEDTEXT_H
