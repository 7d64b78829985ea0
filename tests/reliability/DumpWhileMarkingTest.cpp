// A backtrace dump requested through the monitor while clients keep marking
// stages, one of them with every signal blocked. The dump stops each thread
// that answers for as long as its stack is read, in whatever it was doing
// (inside malloc, holding the monitor's lock); it must still end within its
// bound, report the blocking thread instead of waiting for it, and leave
// every client and the registry working. The service's own handling of such
// threads is tested in tests/platform/brindle/DumpTest.cpp.

#include <WatchDogCdr.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProgressWatch.h"
#include "QuietExit.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

constexpr size_t kClients = 4;  // the last one blocks every signal
constexpr long kDumpBoundMs = 5000;

void BlockEverySignal() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// The text after `key` up to the next blank (or the end), in the first
// "brindle" line that holds every fragment of `match`; empty when none does.
std::string FieldOf(const testsupport::LogCapture& log, const std::vector<std::string>& match,
                    const std::string& key) {
    for (const std::string& text : log.TextsWithTag("brindle")) {
        bool all = true;
        for (const std::string& fragment : match)
            all = all && text.find(fragment) != std::string::npos;
        const size_t at = text.find(key);
        if (all && at != std::string::npos) {
            const size_t from = at + key.size();
            return text.substr(from, text.find(' ', from) - from);
        }
    }
    return "";
}

// Client threads marking stages until destroyed; the last blocks every signal.
class MarkingClients {
  public:
    MarkingClients(cdr::WatchDogCdr& monitor, ProgressWatch& watch) {
        for (size_t i = 0; i < kClients; ++i)
            mThreads.emplace_back(&MarkingClients::Mark, this, std::ref(monitor), std::ref(watch),
                                  i);
        while (mBlockerTid == 0)
            std::this_thread::sleep_for(1ms);
    }
    ~MarkingClients() {
        mStop = true;
        for (std::thread& thread : mThreads)
            thread.join();
    }

    pid_t BlockerTid() const { return mBlockerTid; }

  private:
    void Mark(cdr::WatchDogCdr& monitor, ProgressWatch& watch, size_t i) {
        if (i == kClients - 1) {
            BlockEverySignal();
            mBlockerTid = gettid();
        }
        const std::string name = "GolemTask-client" + std::to_string(i);
        while (!mStop) {
            monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, 60000, true);
            monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, true);
            watch.Tick(i);
        }
        watch.Finish(i);
    }

    std::atomic<bool> mStop{false};
    std::atomic<pid_t> mBlockerTid{0};
    std::vector<std::thread> mThreads;
};

TEST(ReliabilityDumpTest, DumpWhileClientsMarkAndOneBlocksEverySignalEndsInTime) {
    testsupport::LogCapture log(ANDROID_LOG_INFO);  // the dump's lines, not the monitor's
    auto monitor = cdr::WatchDogCdr::GetInstance();
    ProgressWatch watch("client during a dump", kClients, 10s);
    {
        MarkingClients clients(*monitor, watch);
        monitor->SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_BEGIN, 0, false);
        monitor->SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_END, 0, false);
        const std::string timer = "name=wdc-80-Plugin:Heron-tid" + std::to_string(gettid());
        ASSERT_TRUE(log.WaitForText(timer, 10s));
        const std::string id = FieldOf(log, {"start id=", timer}, "start id=");
        ASSERT_FALSE(id.empty());
        const std::string dumpEnd = "dump end pid=" + std::to_string(getpid()) + " id=" + id + " ";
        ASSERT_TRUE(log.WaitForText(dumpEnd, 15s));

        EXPECT_LT(std::stol(FieldOf(log, {dumpEnd}, "ms=")), kDumpBoundMs);
        // The blocker is not signalled: read in place while it waits in the
        // kernel, skipped while it runs.
        const std::string tid = std::to_string(clients.BlockerTid());
        if (FieldOf(log, {"dump thread tid=" + tid + " "}, "live=") != "1") {
            EXPECT_EQ(FieldOf(log, {"dump skipped tid=" + tid + " "}, "reason="), "blocks-signal");
        }
    }
    // The expiry reached the registry after the dump, and removed the entry.
    EXPECT_TRUE(log.WaitForText("[WatchDogCdr]remain item:", 10s));
    QuietLibraryLinesBeforeExit();
}

}  // namespace
}  // namespace reliability
