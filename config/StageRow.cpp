#include "config/StageRow.h"

#include <android/log.h>

#include "config/DecimalValue.h"
#include "contract/LogContract.h"
#include "monitor/HeldLogLines.h"

namespace tarn {
namespace {

// `refusal` says what is left unused ("Row 3 skipped"); it opens the line.
const char* ReadText(const tinyxml2::XMLElement& element, const char* name,
                     const std::string& refusal) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        cdr::LogLine(ANDROID_LOG_ERROR, logcontract::kConfigTag, "[WatchDogCdr]%s: %s is missing",
                     refusal.c_str(), name);
    }
    return text;
}

std::optional<int32_t> ReadInteger(const tinyxml2::XMLElement& element, const char* name,
                                   const std::string& refusal) {
    const char* text = ReadText(element, name, refusal);
    if (text == nullptr)
        return std::nullopt;
    std::optional<int32_t> value = ParseDecimalInt32(text);
    if (!value) {
        cdr::LogLine(ANDROID_LOG_ERROR, logcontract::kConfigTag,
                     "[WatchDogCdr]%s: %s=\"%s\" is not a signed 32-bit decimal integer",
                     refusal.c_str(), name, text);
    }
    return value;
}

}  // namespace

std::optional<StageRow> ReadStageRow(const tinyxml2::XMLElement& row, size_t position) {
    const std::string refusal = "Row " + std::to_string(position) + " skipped";
    const char* stageName = ReadText(row, "StageName", refusal);
    if (stageName == nullptr)
        return std::nullopt;
    const std::optional<int32_t> lv1 = ReadInteger(row, "lv1", refusal);
    if (!lv1)
        return std::nullopt;
    const std::optional<int32_t> lv2 = ReadInteger(row, "lv2", refusal);
    if (!lv2)
        return std::nullopt;
    const std::optional<int32_t> lv3 = ReadInteger(row, "lv3", refusal);
    if (!lv3)
        return std::nullopt;
    return StageRow{stageName, *lv1, *lv2, *lv3};
}

void CheckLoopPeriod(const tinyxml2::XMLElement& root) {
    ReadInteger(root, "LoopPeriodInMs", "Root value ignored");
}

}  // namespace tarn
