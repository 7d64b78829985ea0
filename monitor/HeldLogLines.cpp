#include "monitor/HeldLogLines.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

namespace cdr {
namespace {

// The same size liblog formats into, so a held line is cut as it would have
// been when logged in place.
constexpr size_t kLineBufferSize = 1024;

thread_local HeldLogLines* t_heldLogLines = nullptr;

}  // namespace

void LogLine(int priority, const char* tag, const char* format, ...) {
    char line[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (t_heldLogLines != nullptr)
        t_heldLogLines->Hold(priority, tag, line);
    else
        __android_log_write(priority, tag, line);
}

HeldLogLines::HeldLogLines() : mOutermost(t_heldLogLines == nullptr) {
    if (mOutermost)
        t_heldLogLines = this;
}

HeldLogLines::~HeldLogLines() {
    if (!mOutermost)
        return;
    t_heldLogLines = nullptr;
    for (const Line& line : mLines)
        __android_log_write(line.priority, line.tag, line.text.c_str());
}

void HeldLogLines::Hold(int priority, const char* tag, const char* text) {
    mLines.push_back(Line{priority, tag, text});
}

}  // namespace cdr
