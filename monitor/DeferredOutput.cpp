#include "monitor/DeferredOutput.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "monitor/MonitorLog.h"

namespace cdr {
namespace {

// liblog's __android_log_print formats into a buffer of this size and cuts
// what does not fit; a deferred line is cut the same way, so that it reads
// as it did when it was logged in place.
constexpr size_t kLineBufferSize = 1024;

}  // namespace

void DeferredOutput::Debug(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Add(ANDROID_LOG_DEBUG, format, arguments);
    va_end(arguments);
}

void DeferredOutput::Warning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Add(ANDROID_LOG_WARN, format, arguments);
    va_end(arguments);
}

void DeferredOutput::Error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Add(ANDROID_LOG_ERROR, format, arguments);
    va_end(arguments);
}

void DeferredOutput::Call(std::function<void()> action) {
    mItems.push_back(Item{0, std::string(), std::move(action)});
}

void DeferredOutput::Add(int priority, const char* format, va_list arguments) {
    char line[kLineBufferSize];
    vsnprintf(line, sizeof line, format, arguments);
    mItems.push_back(Item{priority, line, nullptr});
}

DeferredOutput DeferredOutput::Take() {
    DeferredOutput taken;
    taken.mItems.swap(mItems);
    return taken;
}

void DeferredOutput::CarryOut() noexcept {
    for (Item& item : mItems) {
        if (item.action) {
            item.action();
        } else {
            __android_log_write(item.priority, WDC_LOG_TAG, item.text.c_str());
        }
    }
    mItems.clear();
}

}  // namespace cdr
