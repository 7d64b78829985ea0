#include "Expiry.h"

#include <brindle.h>

#include "BacktraceDump.h"
#include "Log.h"

namespace brindle {

void Deliver(const DueTimer& timer) {
    LogInfo("expire id=%d name=%s flag=%d", timer.id, timer.name.c_str(), timer.flag);
    if (timer.flag & BRINDLE_FLAG_DUMP_BACKTRACE)
        DumpBacktraces(timer);
    timer.callback(timer.arg);
}

}  // namespace brindle
