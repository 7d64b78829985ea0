#include "Expiry.h"

#include "Log.h"

namespace brindle {

void Deliver(const Timer& timer) {
    LogInfo("expire id=%d name=%s flag=%d", timer.id, timer.name, timer.flag);
    timer.callback(timer.arg);
}

}  // namespace brindle
