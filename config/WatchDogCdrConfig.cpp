#include "WatchDogCdrConfig.h"

#include <android/log.h>
#include <tinyxml2.h>

#include <cstdint>
#include <optional>

#include "config/ConfigLogTag.h"
#include "config/RegularFile.h"
#include "config/StageRow.h"

namespace tarn {
namespace {

constexpr char kConfigFileName[] = "watchdogcdr_config.xml";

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
    GetWatchDogConfigFromXML(kConfigFileName);
}

WatchDogCdrConfig::~WatchDogCdrConfig() {
    __android_log_print(ANDROID_LOG_DEBUG, kConfigLogTag, "[WatchDogCdr]enter %s()",
                        "~WatchDogCdrConfig");
}

void WatchDogCdrConfig::GetWatchDogConfigFromXML(const char* path) {
    tinyxml2::XMLDocument document;
    if (!LoadDocument(path, document)) {
        __android_log_print(ANDROID_LOG_ERROR, kConfigLogTag,
                            "[WatchDogCdr]Failed to load XML file:%s", path);
        return;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kConfigLogTag,
                        "[WatchDogCdr]success to load XML file:%s", path);

    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kConfigLogTag, "[WatchDogCdr]RootElement failed!");
        return;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kConfigLogTag, "[WatchDogCdr]RootElement success!");

    CheckLoopPeriod(*root);
    StoreRows(*root, m_watchDogConfig);
    __android_log_print(ANDROID_LOG_DEBUG, kConfigLogTag, "[WatchDogCdr]configedNum: %u",
                        static_cast<uint32_t>(m_watchDogConfig.lv1Map.size()));
}

WatchDogConfig* WatchDogCdrConfig::GetMonitorConfig() {
    return &m_watchDogConfig;
}

}  // namespace tarn
