// tarn::BrindleNode, one registry entry, and the two clocks that stamp it.

#include <WatchDog.h>

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <utility>

#include "watchdog/BrindleHandle.h"
#include "watchdog/Registry.h"
#include "watchdog/WatchDogLog.h"

namespace tarn {
namespace {

constexpr uint64_t kMicrosPerSecond = 1'000'000;

// How far tests have moved each clock forward; 0 outside them.
std::atomic<uint64_t> g_wallClockStepUs{0};
std::atomic<uint64_t> g_monotonicClockStepUs{0};

}  // namespace

uint64_t GetPerfTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * kMicrosPerSecond +
           static_cast<uint64_t>(now.tv_usec) + g_wallClockStepUs.load(std::memory_order_relaxed);
}

void StepWallClockForwardForTesting(uint64_t stepUs) {
    g_wallClockStepUs.fetch_add(stepUs, std::memory_order_relaxed);
}

uint64_t MonotonicNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kMicrosPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / 1000 +
           g_monotonicClockStepUs.load(std::memory_order_relaxed);
}

void AdvanceMonotonicClockForTesting(uint64_t stepUs) {
    g_monotonicClockStepUs.fetch_add(stepUs, std::memory_order_relaxed);
}

BrindleNode::BrindleNode(std::function<void()> callback, std::shared_ptr<Brindle> handle,
                         std::shared_ptr<int> nodeId, std::shared_ptr<std::string> nodeName)
    : callback(std::move(callback)),
      handle(std::move(handle)),
      nodeId(std::move(nodeId)),
      timeStamp(GetPerfTime()),
      nodeName(std::move(nodeName)),
      monotonicStamp(MonotonicNowUs()) {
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
    ReleaseHandle(handle);
    callback = nullptr;
    nodeId.reset();
    nodeName.reset();
}

}  // namespace tarn
