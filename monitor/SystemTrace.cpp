#include "monitor/SystemTrace.h"

#include <cstdint>

#if !defined(__ANDROID__)
#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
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

#else

std::atomic<int> g_systemTraceState{kTraceUnread};

namespace {

const char kTraceProperty[] = "vendor.camera.WatchDogCdr.Trace";
const char* const kMarkerPaths[] = {"/sys/kernel/tracing/trace_marker",
                                    "/sys/kernel/debug/tracing/trace_marker"};

std::atomic<int> g_markerFd{-1};  // kept open for the life of the process
std::atomic<int32_t> g_pid{static_cast<int32_t>(getpid())};

void NotePidInChild() {
    g_pid.store(static_cast<int32_t>(getpid()), std::memory_order_relaxed);
}

[[maybe_unused]] const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, NotePidInChild);

// A line built piece by piece, cut at kTraceLineMax: no formatting on the
// path of a mark.
class MarkerLine {
  public:
    MarkerLine& Add(const char* text, size_t length) {
        const size_t room = sizeof mText - mLength;
        const size_t taken = length < room ? length : room;
        std::memcpy(mText + mLength, text, taken);
        mLength += taken;
        return *this;
    }
    MarkerLine& Add(const std::string& text) { return Add(text.data(), text.size()); }
    MarkerLine& Add(const char* text) { return Add(text, std::strlen(text)); }
    MarkerLine& AddPid() { return AddNumber(g_pid.load(std::memory_order_relaxed)); }
    // A number that is never negative (a pid, a cookie).
    MarkerLine& AddNumber(int32_t number) {
        char digits[12];
        char* first = digits + sizeof digits;
        uint32_t rest = static_cast<uint32_t>(number);
        do {
            *--first = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        return Add(first, static_cast<size_t>(digits + sizeof digits - first));
    }
    // The name, leaving room for what follows it.
    MarkerLine& AddName(const std::string& name) {
        const size_t room = sizeof mText - kRoomAfterName;
        return Add(name.data(), mLength + name.size() <= room ? name.size() : room - mLength);
    }

    // A lost event is the trace's loss only; nothing to report it to.
    void Write() const {
        const int fd = g_markerFd.load(std::memory_order_acquire);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t written = write(fd, mText, mLength);
    }

  private:
    static constexpr size_t kRoomAfterName = 16;
    char mText[kTraceLineMax];
    size_t mLength = 0;
};

bool OpenMarker() {
    for (const char* path : kMarkerPaths) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            g_markerFd.store(fd, std::memory_order_release);
            return true;
        }
    }
    WDC_LOGW("[WatchDogCdr]%s() no trace_marker to write to (%s): system trace off",
             "RefreshSystemTrace", std::strerror(errno));
    return false;
}

// The first caller opens the marker; one that comes meanwhile (the worker's
// refresh beside a client's) waits for that open rather than find no marker
// yet and turn tracing off.
void OpenMarkerOnce() {
    static const bool g_markerOpened = OpenMarker();
    (void)g_markerOpened;
}

}  // namespace

void TraceSliceBegin(const std::string& name) {
    MarkerLine().Add("B|").AddPid().Add("|").AddName(name).Write();
}

void TraceSliceEnd() {
    MarkerLine().Add("E|").AddPid().Write();
}

namespace {

// "S" or "F": an asynchronous slice's begin or end, paired by the cookie
// drawn from its name.
void WriteAsync(const char* kind, const std::string& name) {
    MarkerLine()
        .Add(kind)
        .Add("|")
        .AddPid()
        .Add("|")
        .AddName(name)
        .Add("|")
        .AddNumber(CookieOf(name))
        .Write();
}

}  // namespace

void TraceAsyncBegin(const std::string& name) {
    WriteAsync("S", name);
}

void TraceAsyncEnd(const std::string& name) {
    WriteAsync("F", name);
}

void TraceInstant(const char* what, const std::string& name) {
    if (!SystemTraceOn())
        return;
    MarkerLine().Add("I|").AddPid().Add("|").Add(what).Add(" ").AddName(name).Write();
}

bool RefreshSystemTrace() {
    bool on = property_get_bool(kTraceProperty, false) != 0;
    if (on) {
        OpenMarkerOnce();
        on = g_markerFd.load(std::memory_order_acquire) >= 0;
    }
    g_systemTraceState.store(on ? kTraceOn : kTraceOff, std::memory_order_relaxed);
    return on;
}

#endif

}  // namespace cdr
