// Fuzz target of the configuration reader. The reader takes a path, so each
// input is written to an in-memory file (a memfd, a regular file to the
// reader) and read through /proc/self/fd. Beyond not crashing, the reader
// must store whole rows only: the three maps always hold the same stages.

#include <WatchDogCdrConfig.h>
#include <android/log.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Every line is formatted, as the reader's error lines carry what the file
// holds, and then dropped.
void DropLine(const __android_logger_data*, const char*) {}

int InputFile() {
    static const int fd = [] {
        __android_log_set_logger(DropLine);
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        return memfd_create("watchdogcdr-config-fuzz", MFD_CLOEXEC);
    }();
    return fd;
}

bool WriteInput(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0)
        return false;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

template <typename Map>
bool SameStages(const Map& a, const Map& b) {
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = InputFile();
    if (fd < 0 || !WriteInput(fd, data, size))
        std::abort();  // the harness is broken, not the reader
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    tarn::WatchDogCdrConfig config;
    config.GetWatchDogConfigFromXML(path.c_str());
    const tarn::WatchDogConfig& maps = config.m_watchDogConfig;
    if (!SameStages(maps.lv1Map, maps.lv2Map) || !SameStages(maps.lv1Map, maps.lv3Map))
        std::abort();  // a row was stored in part
    return 0;
}
