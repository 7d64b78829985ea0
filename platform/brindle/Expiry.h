// What the service does when a timer expires, on its own thread and without
// its lock: log the expiry, carry out what the flag asks, call back.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_EXPIRY_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_EXPIRY_H

#include "TimerTable.h"

namespace brindle {

void Deliver(const DueTimer& timer);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_EXPIRY_H
