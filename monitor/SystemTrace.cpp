#include "monitor/SystemTrace.h"

#include <cstdint>

#if !defined(__ANDROID__)
#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "monitor/MonitorLog.h"
#endif

namespace cdr {
namespace {

// The cookie of a stage's asynchronous slice, the same at its begin and its
// end: FNV-1a of the name, kept positive.
int32_t CookieOf(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<int32_t>(hash & 0x7fffffff);
}

}  // namespace

#if defined(__ANDROID__)

void TraceSliceBegin(const std::string& name) {
    atrace_begin(ATRACE_TAG_CAMERA, name.c_str());
}

void TraceSliceEnd() {
    atrace_end(ATRACE_TAG_CAMERA);
}

void TraceAsyncBegin(const std::string& name) {
    atrace_async_begin(ATRACE_TAG_CAMERA, name.c_str(), CookieOf(name));
}

void TraceAsyncEnd(const std::string& name) {
    atrace_async_end(ATRACE_TAG_CAMERA, name.c_str(), CookieOf(name));
}

void TraceInstant(const char* what, const std::string& name) {
    if (!SystemTraceOn())
        return;
    atrace_instant(ATRACE_TAG_CAMERA, (std::string(what) + " " + name).c_str());
}

void RefreshSystemTrace() {}

#else

std::atomic<bool> g_systemTraceOn{false};

namespace {

const char kTraceProperty[] = "vendor.camera.WatchDogCdr.Trace";
const char* const kMarkerPaths[] = {"/sys/kernel/tracing/trace_marker",
                                    "/sys/kernel/debug/tracing/trace_marker"};
// Room left in a line for what surrounds the name.
constexpr int kNameMax = static_cast<int>(kTraceLineMax) - 64;

std::atomic<int> g_markerFd{-1};  // kept open for the life of the process
std::atomic<bool> g_markerTried{false};
std::atomic<int> g_pid{static_cast<int>(getpid())};

void NotePidInChild() {
    g_pid.store(static_cast<int>(getpid()), std::memory_order_relaxed);
}

[[maybe_unused]] const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, NotePidInChild);

__attribute__((format(printf, 1, 2))) void WriteMarker(const char* format, ...) {
    const int fd = g_markerFd.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    char line[kTraceLineMax];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length <= 0)
        return;
    // A lost event is the trace's loss only; nothing to report it to.
    [[maybe_unused]] const ssize_t written =
        write(fd, line, std::min(static_cast<size_t>(length), sizeof line - 1));
}

void OpenMarkerOnce() {
    if (g_markerTried.exchange(true))
        return;
    for (const char* path : kMarkerPaths) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            g_markerFd.store(fd, std::memory_order_release);
            return;
        }
    }
    WDC_LOGW("[WatchDogCdr]%s() no trace_marker to write to (%s): system trace off",
             "RefreshSystemTrace", std::strerror(errno));
}

int Pid() {
    return g_pid.load(std::memory_order_relaxed);
}

}  // namespace

void TraceSliceBegin(const std::string& name) {
    WriteMarker("B|%d|%.*s", Pid(), kNameMax, name.c_str());
}

void TraceSliceEnd() {
    WriteMarker("E|%d", Pid());
}

void TraceAsyncBegin(const std::string& name) {
    WriteMarker("S|%d|%.*s|%d", Pid(), kNameMax, name.c_str(), CookieOf(name));
}

void TraceAsyncEnd(const std::string& name) {
    WriteMarker("F|%d|%.*s|%d", Pid(), kNameMax, name.c_str(), CookieOf(name));
}

void TraceInstant(const char* what, const std::string& name) {
    if (!SystemTraceOn())
        return;
    WriteMarker("I|%d|%s %.*s", Pid(), what, kNameMax, name.c_str());
}

void RefreshSystemTrace() {
    const bool on = property_get_bool(kTraceProperty, false) != 0;
    if (on)
        OpenMarkerOnce();
    g_systemTraceOn.store(on && g_markerFd.load(std::memory_order_acquire) >= 0,
                          std::memory_order_relaxed);
}

namespace {
[[maybe_unused]] const bool g_traceReadAtLoad = (RefreshSystemTrace(), true);
}  // namespace

#endif

}  // namespace cdr
