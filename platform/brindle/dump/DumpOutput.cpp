#include "DumpOutput.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ServiceLog.h"

namespace brindle {
namespace {

constexpr const char* kDumpDirProperty = "debug.brindle.dump_dir";

// Built from the pid and the timer id only: the timer name is the caller's
// text and must not pick the path.
std::string DumpFilePath(const char* dir, int timerId) {
    return std::string(dir) + "/brindle-" + std::to_string(getpid()) + "-" +
           std::to_string(timerId) + ".txt";
}

FILE* OpenDumpFile(int timerId) {
    char dir[PROPERTY_VALUE_MAX];
    if (property_get(kDumpDirProperty, dir, "") <= 0)
        return nullptr;
    const std::string path = DumpFilePath(dir, timerId);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        LogError("dump file %s: %s", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
    }
    return file;
}

}  // namespace

DumpOutput::DumpOutput(int timerId) : mFile(OpenDumpFile(timerId)) {}

DumpOutput::~DumpOutput() {
    CloseFile();
}

void DumpOutput::Write(const std::string& line) {
    AppendToFile(line);
    LogInfo("%s", line.c_str());
}

void DumpOutput::WriteLast(const std::string& line) {
    AppendToFile(line);
    CloseFile();
    LogInfo("%s", line.c_str());
}

void DumpOutput::AppendToFile(const std::string& line) {
    if (mFile == nullptr)
        return;
    std::fputs(line.c_str(), mFile);
    std::fputc('\n', mFile);
}

void DumpOutput::CloseFile() {
    if (mFile != nullptr)
        fclose(mFile);
    mFile = nullptr;
}

}  // namespace brindle
