#include <WatchDog.h>

#include <utility>

#include "watchdog/Brindle.h"
#include "watchdog/Log.h"

namespace tarn {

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
