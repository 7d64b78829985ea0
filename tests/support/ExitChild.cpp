// A program that puts the library into the state its second argument names,
// writes "ready" on stdout and ends by the route its first argument names:
//
//   return           main() returns 0
//   exit             std::exit(0) from main()
//   sigterm-watcher  SIGTERM is blocked everywhere; a watcher thread waits for
//                    it with sigwait() and calls std::exit(0) while main() waits
//                    for the end of the process, as a service's main loop does
//   sigterm-flag     a SIGTERM handler sets a flag that main() polls, then returns 0
//   sigterm-default  SIGTERM is not handled and ends the process
//
// The parent sends SIGTERM once it has read "ready". A third argument
// "debug-log" lets the library's debug lines through, as on a device with
// debug logging on; they are dropped before they are formatted otherwise.

#include <WatchDogCdr.h>
#include <android/log.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_expired{false};
void WatchForExpiry(const struct __android_logger_data* data, const char* message) {
    if (data->tag != nullptr && std::strcmp(data->tag, "brindle") == 0 &&
        std::strncmp(message, "expire id=", 10) == 0) {
        g_expired = true;
    }
}

// Parks a few threads, so that a dump has stacks to walk.
void ParkThreads(int count) {
    for (int i = 0; i < count; ++i) {
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(1s);
        }).detach();
    }
}

// Queues a level-2 breach of a stage whose flag asks for a backtrace.
void RequestBacktrace(cdr::WatchDogCdr& monitor) {
    monitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_BEGIN, 0, true);
    monitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_END, 0, true);
}

// Clients that never stop marking: two ask for the monitor at every mark, as
// the header shows it used, two keep the pointer they got. Their end marks
// evaluate and now and then dispatch, so they read the built-in tables too.
std::atomic<long> g_marks{0};

void MarkForever(bool keepPointer, int client) {
    std::shared_ptr<cdr::WatchDogCdr> kept = cdr::WatchDogCdr::GetInstance();
    const std::string name = client % 2 == 0 ? "GolemDeserialize" : "Plugin:Wren";
    for (long i = 0;; ++i) {
        std::shared_ptr<cdr::WatchDogCdr> monitor =
            keepPointer ? kept : cdr::WatchDogCdr::GetInstance();
        // Every 64th stage breaches level 2 at its end mark.
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, i % 64 == 0 ? 0 : 60000, true);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, true);
        g_marks.fetch_add(1, std::memory_order_relaxed);
    }
}

void StartClients() {
    for (int client = 0; client < 4; ++client)
        std::thread(MarkForever, client < 2, client).detach();
    while (g_marks.load(std::memory_order_relaxed) < 1000)
        std::this_thread::sleep_for(1ms);
}

bool Prepare(const std::string& state) {
    auto monitor = cdr::WatchDogCdr::GetInstance();
    if (state == "idle") {
        // The worker in its wait without time-out.
    } else if (state == "stages-open") {
        for (int i = 0; i < 50; ++i) {
            monitor->SetWatchDogPoint("Stage" + std::to_string(i), cdr::WATCHDOG_BEGIN, 60000,
                                      i % 2);
        }
    } else if (state == "scanning") {
        pthread_mutex_lock(&monitor->m_mutex);
        monitor->m_loopPeriodInMs = 1;
        pthread_mutex_unlock(&monitor->m_mutex);
        for (int i = 0; i < 2000; ++i) {
            monitor->SetWatchDogPoint("Stage" + std::to_string(i), cdr::WATCHDOG_BEGIN, 60000,
                                      false);
        }
        std::this_thread::sleep_for(20ms);
    } else if (state == "backtrace-asleep") {
        RequestBacktrace(*monitor);
        std::this_thread::sleep_for(100ms);
    } else if (state == "dump-running") {
        __android_log_set_logger(WatchForExpiry);
        ParkThreads(20);
        RequestBacktrace(*monitor);
        while (!g_expired)
            std::this_thread::sleep_for(1ms);
    } else if (state == "client-marking") {
        StartClients();
    } else {
        return false;
    }
    return true;
}

// main() waits on `never`, having released `lock`, while the watcher ends the
// process. Never destroyed: exit() would otherwise destroy a condition
// variable with a waiter, which blocks.
struct Hand {
    std::mutex lock;
    std::condition_variable never;
};
Hand& MainHand() {
    static Hand* const hand = new Hand();
    return *hand;
}

// Threads started later inherit the blocked SIGTERM, so only the watcher
// ever takes it. The watcher takes main()'s lock before it exits, which orders
// everything main() did before its wait ahead of the exit, as a real
// shutdown hand-over would.
void BlockTerminateAndWatch() {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::thread([terminate] {
        int signal = 0;
        sigwait(&terminate, &signal);
        std::lock_guard<std::mutex> lock(MainHand().lock);
        std::exit(0);
    }).detach();
}

void SayReady() {
    const char ready[] = "ready\n";
    (void)!write(STDOUT_FILENO, ready, sizeof ready - 1);
}

// The lock is taken before the parent hears "ready", so the watcher cannot
// take it before main() waits.
[[noreturn]] void SayReadyAndWaitForTheEnd() {
    std::unique_lock<std::mutex> lock(MainHand().lock);
    SayReady();
    for (;;)
        MainHand().never.wait(lock);
}

// Set by the handler on whichever thread takes the signal and read by main(),
// so an atomic (lock-free, so safe in a handler), not a volatile sig_atomic_t.
std::atomic<bool> g_terminate{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnTerminate(int) {
    g_terminate = true;
}

void HandleTerminateWithFlag() {
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "debug-log") != 0))
        return 2;
    if (argc == 4)
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    const std::string route = argv[1];
    if (route == "sigterm-watcher")
        BlockTerminateAndWatch();
    else if (route == "sigterm-flag")
        HandleTerminateWithFlag();
    if (!Prepare(argv[2]))
        return 2;
    if (route == "sigterm-watcher")
        SayReadyAndWaitForTheEnd();
    SayReady();

    if (route == "exit")
        std::exit(0);
    if (route == "sigterm-flag") {
        while (!g_terminate)
            std::this_thread::sleep_for(1ms);
    } else if (route != "return") {
        for (;;)
            pause();
    }
    return 0;
}
