// The process-wide monitor: created by the first GetInstance(), released by
// its holder at process exit or library unload.

#include <WatchDogCdr.h>

#include <atomic>

namespace cdr {

std::mutex WatchDogCdr::m_instanceLock;
std::shared_ptr<WatchDogCdr> WatchDogCdr::m_WatchDogCdr;

namespace {

bool g_holderClosed = false;  // guarded by m_instanceLock

// A monitor for callers that come after the holder has let go at exit (host
// threads still marking stages). It lives until the process ends.
std::shared_ptr<WatchDogCdr> LateMonitor() {
    static WatchDogCdr* const late = new WatchDogCdr();
    return std::shared_ptr<WatchDogCdr>(std::shared_ptr<WatchDogCdr>(), late);  // not owning
}

// Empties the holder under the creation lock before the holder itself is
// destroyed (objects of one file go in the reverse order of definition). A
// destroyed shared_ptr keeps its old pointers, so a late unlocked read of the
// holder would copy a dangling one; an emptied holder reads as empty instead.
struct HolderTeardown {
    ~HolderTeardown() {
        std::shared_ptr<WatchDogCdr> last;
        {
            std::lock_guard<std::mutex> lock(WatchDogCdr::m_instanceLock);
            g_holderClosed = true;
            last =
                std::atomic_exchange(&WatchDogCdr::m_WatchDogCdr, std::shared_ptr<WatchDogCdr>());
        }
        // `last` goes here, outside the lock: the monitor ends unless a client
        // still holds it, in which case it ends with that client's copy.
    }
};
HolderTeardown g_holderTeardown;

}  // namespace

std::shared_ptr<WatchDogCdr> WatchDogCdr::GetInstance() {
    // The unlocked test pairs with the release store below: a caller that skips
    // the lock sees a fully constructed monitor.
    std::shared_ptr<WatchDogCdr> monitor =
        std::atomic_load_explicit(&m_WatchDogCdr, std::memory_order_acquire);
    if (monitor)
        return monitor;

    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (g_holderClosed)
        return LateMonitor();
    monitor = std::atomic_load_explicit(&m_WatchDogCdr, std::memory_order_relaxed);
    if (!monitor) {
        monitor = std::make_shared<WatchDogCdr>();  // one allocation with its control block
        std::atomic_store_explicit(&m_WatchDogCdr, monitor, std::memory_order_release);
    }
    return monitor;
}

}  // namespace cdr
