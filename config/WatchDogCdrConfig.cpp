#include "WatchDogCdrConfig.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "config/StageRow.h"
#include "contract/LogContract.h"
#include "monitor/HeldLogLines.h"

namespace tarn {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The file at `path` opened for reading, or null when it cannot be opened or,
// after symbolic links are followed, is not a regular file: anything else (a
// directory, a FIFO, a device) could make the reader block or read without end
// inside the camera service. The check is made on the opened descriptor, so
// the file that was checked is the file that is read.
FileHandle OpenRegularFile(const char* path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait forever
    // before fstat() could refuse it. On a regular file the flag changes nothing.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "r");
    if (file == nullptr)
        close(descriptor);
    return FileHandle(file);
}

bool LoadDocument(const char* path, tinyxml2::XMLDocument& document) {
    const FileHandle file = OpenRegularFile(path);
    return file != nullptr && document.LoadFile(file.get()) == tinyxml2::XML_SUCCESS;
}

void StoreRow(const StageRow& row, WatchDogConfig& config) {
    config.lv1Map[row.stageName] = row.lv1;
    config.lv2Map[row.stageName] = row.lv2;
    config.lv3Map[row.stageName] = row.lv3;
}

// A refused row is stored in none of the maps, so the three maps always hold
// the same stages and a bad row never leaves half of itself behind.
void StoreRows(const tinyxml2::XMLElement& root, WatchDogConfig& config) {
    size_t position = 1;
    for (const tinyxml2::XMLElement* row = root.FirstChildElement(); row != nullptr;
         row = row->NextSiblingElement(), ++position) {
        if (const std::optional<StageRow> stage = ReadStageRow(*row, position)) {
            StoreRow(*stage, config);
        }
    }
}

}  // namespace

WatchDogCdrConfig::WatchDogCdrConfig() {
    GetWatchDogConfigFromXML(logcontract::kConfigFileName);
}

WatchDogCdrConfig::~WatchDogCdrConfig() {
    cdr::LogLine(ANDROID_LOG_DEBUG, logcontract::kConfigTag, logcontract::kEnterLine,
                 "~WatchDogCdrConfig");
}

void WatchDogCdrConfig::GetWatchDogConfigFromXML(const char* path) {
    tinyxml2::XMLDocument document;
    if (!LoadDocument(path, document)) {
        cdr::LogLine(ANDROID_LOG_ERROR, logcontract::kConfigTag,
                     "[WatchDogCdr]Failed to load XML file:%s", path);
        return;
    }
    cdr::LogLine(ANDROID_LOG_DEBUG, logcontract::kConfigTag,
                 "[WatchDogCdr]success to load XML file:%s", path);

    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        cdr::LogLine(ANDROID_LOG_ERROR, logcontract::kConfigTag,
                     "[WatchDogCdr]RootElement failed!");
        return;
    }
    cdr::LogLine(ANDROID_LOG_DEBUG, logcontract::kConfigTag, "[WatchDogCdr]RootElement success!");

    CheckLoopPeriod(*root);
    StoreRows(*root, m_watchDogConfig);
    cdr::LogLine(ANDROID_LOG_DEBUG, logcontract::kConfigTag, "[WatchDogCdr]configedNum: %u",
                 static_cast<uint32_t>(m_watchDogConfig.lv1Map.size()));
}

WatchDogConfig* WatchDogCdrConfig::GetMonitorConfig() {
    return &m_watchDogConfig;
}

}  // namespace tarn
