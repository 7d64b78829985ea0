// tarn::BrindleNode, one registry entry, and the wall clock that stamps it.

#include <WatchDog.h>

#include <sys/time.h>

#include <utility>

#include "watchdog/BrindleHandle.h"
#include "watchdog/WatchDogLog.h"

namespace tarn {

uint64_t GetPerfTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_usec);
}

BrindleNode::BrindleNode(std::function<void()> callback, std::shared_ptr<Brindle> handle,
                         std::shared_ptr<int> nodeId, std::shared_ptr<std::string> nodeName)
    : callback(std::move(callback)),
      handle(std::move(handle)),
      nodeId(std::move(nodeId)),
      timeStamp(GetPerfTime()),
      nodeName(std::move(nodeName)) {
    BRINDLE_DOG_LOG("[WatchDogCdr]create BrindleNode:%s",
                    this->nodeName != nullptr ? this->nodeName->c_str() : "unknown");
}

BrindleNode::~BrindleNode() {
    // A node that was moved into the registry has neither and stays silent.
    if (nodeName != nullptr && nodeId != nullptr) {
        BRINDLE_DOG_LOG("[WatchDogCdr]destory BrindleNode:%s, nodeId:%d", nodeName->c_str(),
                        *nodeId);
    }
    // The service holds on to the name text and the id cell until its timer has
    // ended, so the handle goes first; the members' own order would free it last.
    handle.reset();
    callback = nullptr;
    nodeId.reset();
    nodeName.reset();
}

}  // namespace tarn
