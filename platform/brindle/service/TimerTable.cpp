#include "TimerTable.h"

#include <climits>

namespace brindle {

int TimerTable::Arm(Timer timer) {
    if (mLastId == INT_MAX)
        return 0;
    timer.id = ++mLastId;
    mQueue.emplace(timer.deadline, timer.id);
    mTimers.emplace(timer.id, Entry{timer, false});
    return timer.id;
}

EndResult TimerTable::End(int id) {
    auto found = mTimers.find(id);
    if (found == mTimers.end())
        return EndResult::kUnknown;
    const bool delivering = found->second.delivering;
    if (!delivering)
        mQueue.erase({found->second.timer.deadline, id});
    // A timer in flight is forgotten now too, so that a second end of it is
    // an unknown id, as it is for any ended timer.
    mTimers.erase(found);
    return delivering ? EndResult::kInFlight : EndResult::kCancelled;
}

std::optional<DueTimer> TimerTable::TakeDue(Clock::time_point now) {
    if (mQueue.empty() || mQueue.begin()->first > now)
        return std::nullopt;
    const int id = mQueue.begin()->second;
    mQueue.erase(mQueue.begin());
    Entry& entry = mTimers.at(id);
    entry.delivering = true;
    const Timer& timer = entry.timer;
    return DueTimer{id, timer.name, timer.callback, timer.arg, timer.flag};
}

}  // namespace brindle
