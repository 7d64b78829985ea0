// The monitor's built-in stage tables, read-only.
//
// No table is ever destroyed. Threads of the host may still be marking
// stages, and the worker still scanning, while the process exits and static
// objects go away; tables that outlive everything keep those reads valid.
// The number tables are constant arrays of a few rows, searched in order:
// the level-1 lookup at every end mark is a few length compares, where a
// tree of strings cost it more than the rest of the mark's own work.

#include <WatchDogCdr.h>

#include <map>

#include "monitor/StageTables.h"

namespace cdr {
namespace {

struct StageIntRow {
    std::string_view baseName;
    int32_t value;
};

const std::map<std::string, std::string>& g_encodeNameMap = *new std::map<std::string, std::string>{
    {"BannerSerialize", "1"},
    {"GolemDeserialize", "2"},
    {"GolemConvert2TarnPostProcResult", "3"},
    {"GolemAbortTask", "4"},
    {"AtriumProcessAsset", "5"},
    {"AtriumUpdateMediaP", "6"},
    {"GolemIspPostProc", "7"},
    {"AtriumClkPhoto", "8"},
    {"GolemTask", "9"},
    {"GolemStartPrepare", "10"},
    {"GolemStopProcess", "11"},
    {"GolemSubmitCaptureRequest", "12"},
    {"GolemDeleteSerializedFile", "13"},
    {"GolemClearSerializeData", "14"},
    {"Plugin:Egret", "78"},
    {"Plugin:Wren", "79"},
    {"Plugin:Heron", "80"},
    {"Plugin:Kestrel", "81"},
    {"Plugin:Plover", "82"},
    {"Plugin:Ibis", "83"},
    {"Plugin:Petrel", "84"},
    {"Plugin:Gannet", "85"},
    {"Plugin:Lapwing", "86"},
    {"Plugin:Stork", "87"},
    {"Plugin:Curlew", "88"},
    {"GolemPlugin:Egret", "89"},
    {"GolemPlugin:Wren", "90"},
    {"GolemPlugin:Heron", "91"},
    {"GolemPlugin:Kestrel", "92"},
    {"GolemPlugin:Plover", "93"},
    {"GolemPlugin:Ibis", "94"},
    {"GolemPlugin:Petrel", "95"},
    {"GolemPlugin:Gannet", "96"},
    {"GolemPlugin:Lapwing", "97"},
    {"GolemPlugin:Stork", "98"},
    {"GolemPlugin:Curlew", "99"},
};

constexpr StageIntRow kLv2Flags[] = {
    {"BannerSerialize", 15},
    {"AtriumProcessAsset", 11},
    {"AtriumUpdateMediaP", 11},
    {"AtriumClkPhoto", 11},
};

constexpr StageIntRow kLv1Flags[] = {
    {"BannerSerialize", 16},
    {"GolemDeserialize", 16},
    {"aiRawProcess", 11},
};

constexpr StageIntRow kLv1Thresholds[] = {
    {"BannerSerialize", 200},
    {"GolemDeserialize", 200},
    {"aiRawProcess", 30000},
};

constexpr int32_t SmallestLv1Threshold() {
    int32_t smallest = kDefaultLv1ThresholdMs;
    for (const StageIntRow& row : kLv1Thresholds)
        smallest = row.value < smallest ? row.value : smallest;
    return smallest;
}
static_assert(SmallestLv1Threshold() == kSmallestLv1ThresholdMs,
              "kSmallestLv1ThresholdMs must follow the level-1 table");

template <size_t N>
int32_t ValueOr(const StageIntRow (&table)[N], std::string_view baseName, int32_t fallback) {
    for (const StageIntRow& row : table) {
        if (row.baseName == baseName)
            return row.value;
    }
    return fallback;
}

}  // namespace

int32_t Lv1ThresholdOf(std::string_view baseName) {
    return ValueOr(kLv1Thresholds, baseName, kDefaultLv1ThresholdMs);
}

std::string EncodeNameOf(const std::string& baseName) {
    auto row = g_encodeNameMap.find(baseName);
    return row != g_encodeNameMap.end() ? row->second : "default";
}

int GetBrindleFlag(std::string name, THRESHOLD_TPYE type) {
    switch (type) {
        case THRESHOLD_LV1:
            return ValueOr(kLv1Flags, name, kDefaultBrindleFlag);
        case THRESHOLD_LV2:
            return ValueOr(kLv2Flags, name, kDefaultBrindleFlag);
    }
    return kDefaultBrindleFlag;
}

}  // namespace cdr
