// A plug-in that uses the library; the unload test loads and unloads it.
#include <WatchDogCdr.h>

extern "C" __attribute__((visibility("default"))) int UsePlugin() {
    auto monitor = cdr::WatchDogCdr::GetInstance();
    monitor->SetWatchDogPoint("PluginStage", cdr::WATCHDOG_BEGIN, 60000, true);
    monitor->SetWatchDogPoint("PluginStage", cdr::WATCHDOG_END, 0, true);
    monitor->SetWatchDogPoint("LeftOpen", cdr::WATCHDOG_BEGIN, 60000, true);
    return monitor ? 1 : 0;
}
