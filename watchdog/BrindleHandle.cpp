#include "watchdog/BrindleHandle.h"

#include <brindle.h>

#include <utility>

#include "watchdog/Registry.h"

Brindle::Brindle(const char* name, int timeout, void (*expiry)(void*), std::shared_ptr<int> idCell,
                 int flag)
    : timerId(-1), idCell(std::move(idCell)) {
    brindle_init();
    timerId = __brindle_start_ex(name, timeout, expiry, this->idCell.get(), flag);
}

Brindle::~Brindle() {
    if (brindle_end(timerId) == BRINDLE_END_IN_FLIGHT) {
        tarn::RetireIdCell(std::move(idCell));
    }
}
