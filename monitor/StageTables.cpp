// The monitor's built-in stage tables: built once at load, read-only after.
//
// The tables are never destroyed. Threads of the host may still be marking
// stages, and the worker still scanning, while the process exits and static
// objects go away; tables that outlive everything keep those reads valid.

#include <WatchDogCdr.h>

#include <map>

#include "monitor/StageTables.h"

namespace cdr {
namespace {

// Transparent ordering, so the level-1 lookup on every end mark needs no string copy.
using StageIntTable = std::map<std::string, int32_t, std::less<>>;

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

const StageIntTable& g_lv2FlagMap = *new StageIntTable{
    {"BannerSerialize", 15},
    {"AtriumProcessAsset", 11},
    {"AtriumUpdateMediaP", 11},
    {"AtriumClkPhoto", 11},
};

const StageIntTable& g_lv1FlagMap = *new StageIntTable{
    {"BannerSerialize", 16},
    {"GolemDeserialize", 16},
    {"aiRawProcess", 11},
};

const StageIntTable& g_lv1ThresholdMap = *new StageIntTable{
    {"BannerSerialize", 200},
    {"GolemDeserialize", 200},
    {"aiRawProcess", 30000},
};

int32_t ValueOr(const StageIntTable& table, std::string_view key, int32_t fallback) {
    auto row = table.find(key);
    return row != table.end() ? row->second : fallback;
}

}  // namespace

int32_t Lv1ThresholdOf(std::string_view baseName) {
    return ValueOr(g_lv1ThresholdMap, baseName, kDefaultLv1ThresholdMs);
}

std::string EncodeNameOf(const std::string& baseName) {
    auto row = g_encodeNameMap.find(baseName);
    return row != g_encodeNameMap.end() ? row->second : "default";
}

StageTableSizes StageTableSizesForTesting() {
    return {g_encodeNameMap.size(), g_lv1ThresholdMap.size(), g_lv1FlagMap.size(),
            g_lv2FlagMap.size()};
}

int GetBrindleFlag(std::string name, THRESHOLD_TPYE type) {
    switch (type) {
        case THRESHOLD_LV1:
            return ValueOr(g_lv1FlagMap, name, kDefaultBrindleFlag);
        case THRESHOLD_LV2:
            return ValueOr(g_lv2FlagMap, name, kDefaultBrindleFlag);
    }
    return kDefaultBrindleFlag;
}

}  // namespace cdr
