// tarn::WatchDog: a named one-shot watchdog over the system watchdog service.
//
// Constructing a WatchDog arms one timer of the service under its name, unless
// a timer of that name is still armed. The process-wide registry mBrindleMap
// keeps one BrindleNode per armed timer; the node owns the timer, so the timer
// ends when its node goes. Nodes go when their timer fires (StarveToDeath, on
// the service's thread) or once they are 61 s old. Destroying a WatchDog
// object leaves its node and its timer alone.
//
// Threads and locks: one process-wide lock, private to the library, guards
// mBrindleMap and mReqIdGenerator. The constructor, End(), the destructor and
// StarveToDeath() take it themselves; Begin(), RemoveBadNode() and DebugShow()
// expect their caller to hold it (WDC_REQUIRES), and are called only from the
// constructor and StarveToDeath(). After the registry has been torn down at
// process exit, the constructor arms nothing and StarveToDeath() returns at
// once; the lock itself is never destroyed.
//
// Two clocks: each entry carries the wall-clock time it was made (timeStamp,
// for DebugShow's text) and the CLOCK_MONOTONIC time (monotonicStamp), by
// which it is aged, so that setting the wall clock ages no entry.
//
// Every line goes to the Android log at info priority under the tag "brindleDog".

#ifndef WATCHDOGCDR_WATCHDOG_H
#define WATCHDOGCDR_WATCHDOG_H

#include <WatchDogCdrExport.h>
#include <WatchDogCdrThreadAnnotations.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Handle of one timer of the watchdog service; destroying the last reference
// ends the timer. Defined inside the library.
class Brindle;

namespace tarn {

// The registry lock, a pthread_mutex_t. Not exported: it is named here only so
// that the compiler can check who holds it.
watchdogcdr::PthreadMutex& RegistryMutex();

// Wall-clock microseconds (gettimeofday).
WATCHDOGCDR_EXPORT uint64_t GetPerfTime();

// One registry entry: owns its timer's handle, the id cell whose int the
// service hands back to StarveToDeath, and the name the service was given.
class WATCHDOGCDR_EXPORT BrindleNode {
  public:
    // Stamps timeStamp with GetPerfTime() and monotonicStamp with the
    // monotonic clock.
    BrindleNode(std::function<void()> callback, std::shared_ptr<Brindle> handle,
                std::shared_ptr<int> nodeId, std::shared_ptr<std::string> nodeName);
    BrindleNode(BrindleNode&&) = default;
    BrindleNode(const BrindleNode&) = delete;
    BrindleNode& operator=(const BrindleNode&) = delete;
    // Ends the timer first (handle), then releases callback, id cell and name.
    // Ending a timer needs the registry lock, so destroying a node does too.
    ~BrindleNode() WDC_REQUIRES(RegistryMutex());

    std::function<void()> callback;
    std::shared_ptr<Brindle> handle;
    std::shared_ptr<int> nodeId;
    uint64_t timeStamp;  // wall-clock microseconds, as DebugShow shows it
    std::shared_ptr<std::string> nodeName;
    uint64_t monotonicStamp;  // CLOCK_MONOTONIC microseconds; the entry's age is read from it
};

class WATCHDOGCDR_EXPORT WatchDog {
  public:
    // Prunes old entries and arms a timer of `timeout` seconds named `name`,
    // with `flag` handed to the service unchanged. Throws only when memory
    // runs out, with nothing armed and the registry lock released.
    WatchDog(std::string name, int timeout, std::function<void()> callback, int flag)
        WDC_EXCLUDES(RegistryMutex());
    ~WatchDog() WDC_EXCLUDES(RegistryMutex());

    void Begin(std::string name, int timeout, std::function<void()> callback, int flag)
        WDC_REQUIRES(RegistryMutex());
    void Begin(std::string name, int timeout, int flag) WDC_REQUIRES(RegistryMutex());
    void End() WDC_EXCLUDES(RegistryMutex());
    std::string GetName() const;
    // Removes the entries that are 61 s old at `nowUs`, CLOCK_MONOTONIC microseconds.
    void RemoveBadNode(uint64_t nowUs) WDC_REQUIRES(RegistryMutex());
    static void DebugShow() WDC_REQUIRES(RegistryMutex());

    // The service's expiry callback; `arg` points to the fired entry's id.
    static void StarveToDeath(void* arg) WDC_EXCLUDES(RegistryMutex());

    std::string mName;                // empty until Begin accepts its arguments
    int mTimeout;                     // seconds; -1 until Begin accepts its arguments
    std::function<void()> mCallback;  // handed to the registry entry by Begin, which empties it

    static std::map<std::string, BrindleNode> mBrindleMap WDC_GUARDED_BY(RegistryMutex());
    // The last request id handed out; the first is 1. After INT_MAX the ids
    // wrap to 1 again: an entry lives 61 s at most, long before its id could
    // come round.
    static int mReqIdGenerator WDC_GUARDED_BY(RegistryMutex());
};

}  // namespace tarn

#endif  // WATCHDOGCDR_WATCHDOG_H
