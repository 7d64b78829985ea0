#include <WatchDog.h>

#include <sys/time.h>

namespace tarn {

uint64_t GetPerfTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_usec);
}

}  // namespace tarn
