#include <WatchDog.h>

#include "watchdog/Log.h"

namespace tarn {

namespace {

std::string DescribeEntry(const std::string& key, const BrindleNode& node) {
    std::string text = key + " , nodeId:";
    if (node.nodeId == nullptr)
        return text + "null";
    return text + std::to_string(*node.nodeId) + ", timeStamp:" + std::to_string(node.timeStamp);
}

}  // namespace

void WatchDog::DebugShow() {
    std::string text = "size:" + std::to_string(mBrindleMap.size()) + " ";
    for (const auto& [key, node] : mBrindleMap) {
        text += DescribeEntry(key, node);
    }
    BRINDLE_DOG_LOG("[WatchDogCdr]%s", text.c_str());
}

}  // namespace tarn
