// The monitor's own threads, the worker and the backtrace threads, carry
// names of their own and owe nothing to the client thread that started them:
// not its name, real-time policy, nice value, CPU pinning or signal mask.

#include <WatchDogCdr.h>
#include <brindle.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ThreadInspection.h"

namespace {

using namespace std::chrono_literals;
using brindletest::WaitUntil;
using testsupport::BlockedSignalsOf;
using testsupport::ConfineToFewerCpus;
using testsupport::ThreadExists;
using testsupport::ThreadsNamed;

bool NamedSoon(const std::string& name) {
    return WaitUntil([&name] { return !ThreadsNamed(name).empty(); });
}

bool Blocks(uint64_t mask, int signal) {
    return (mask >> (signal - 1)) & 1u;
}

cpu_set_t CpusOf(pid_t tid) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    EXPECT_EQ(sched_getaffinity(tid, sizeof cpus, &cpus), 0);
    return cpus;
}

struct Caller {
    const char* what;
    bool realTime;  // SCHED_FIFO and a nice value of 5, which need a privilege to undo
    bool confined;  // the process runs on all but one of its CPUs, as under taskset
};

// The attributes a client thread gives itself before it first reaches the
// monitor: a name, one CPU, a mask that blocks a fault signal and lets every
// other signal through, and perhaps a real-time policy.
bool BecomeTheCaller(const Caller& caller, const cpu_set_t& processCpus) {
    pthread_setname_np(pthread_self(), "isp");
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &processCpus)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGSEGV);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (!caller.realTime)
        return true;
    const sched_param priority{10};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0 &&
           setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5) == 0;
}

TEST(MonitorThreadTest, WorkerAndBacktraceThreadsHaveTheirOwnNamesAndDefaultAttributes) {
    testsupport::LogCapture log(ANDROID_LOG_INFO);
    const cpu_set_t startCpus = CpusOf(0);
    // A new thread bears its creator's name until it names itself: the
    // service's thread, started by the first backtrace thread, would be
    // another "wdc-backtrace" for a moment. Start it beforehand.
    ASSERT_EQ(brindle_init(), 0);
    ASSERT_TRUE(NamedSoon("brindle"));
    const Caller callers[] = {
        {"a pinned caller", false, false},
        {"a pinned caller in a confined process", false, true},
        {"a pinned SCHED_FIFO caller of nice 5", true, false},
    };
    pid_t previousWorker = 0;
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.what);
        // The worker leaves after the monitor's destructor has returned;
        // until then it would pass for this case's.
        ASSERT_TRUE(
            WaitUntil([&] { return previousWorker == 0 || !ThreadExists(previousWorker); }));
        sched_setaffinity(0, sizeof startCpus, &startCpus);
        if (caller.confined && !ConfineToFewerCpus())
            continue;  // one CPU: nothing to confine to
        const cpu_set_t processCpus = CpusOf(0);
        // Backtrace threads of earlier cases live on for their 3 s hold.
        const std::vector<pid_t> earlier = ThreadsNamed("wdc-backtrace");
        std::shared_ptr<cdr::WatchDogCdr> monitor;
        bool privileged = true;
        pid_t callerTid = 0;
        std::thread([&] {
            callerTid = gettid();
            privileged = BecomeTheCaller(caller, processCpus);
            if (!privileged)
                return;
            monitor = std::make_shared<cdr::WatchDogCdr>();  // starts the worker
            // A breach at the end mark starts a backtrace thread from here.
            monitor->SetWatchDogPoint("AttrStage", cdr::WATCHDOG_BEGIN, 0, false);
            monitor->SetWatchDogPoint("AttrStage", cdr::WATCHDOG_END, 0, false);
        }).join();
        if (!privileged) {
            GTEST_SKIP() << "no privilege for SCHED_FIFO here";
        }
        // Each names itself once it has placed itself; the backtrace thread
        // is through its start once its timer is armed.
        ASSERT_TRUE(NamedSoon("wdc-monitor"));
        ASSERT_TRUE(log.WaitForText(
            "name=wdc-default-AttrStage-tid" + std::to_string(callerTid) + " timeout=1", 10s));
        const std::vector<pid_t> workers = ThreadsNamed("wdc-monitor");
        const std::vector<pid_t> backtraces = ThreadsNamed("wdc-backtrace");
        ASSERT_EQ(workers.size(), 1u);
        previousWorker = workers[0];
        EXPECT_TRUE(ThreadsNamed("isp").empty());  // the caller has ended; none took its name
        std::vector<pid_t> ours = workers;
        for (const pid_t tid : backtraces) {
            if (std::find(earlier.begin(), earlier.end(), tid) == earlier.end())
                ours.push_back(tid);
        }
        ASSERT_GT(ours.size(), 1u);  // this case's backtrace thread
        for (const pid_t tid : ours) {
            SCOPED_TRACE(tid);
            EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
            sched_param priority{};
            EXPECT_EQ(sched_getparam(tid, &priority), 0);
            EXPECT_EQ(priority.sched_priority, 0);
            errno = 0;
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 0);
            const cpu_set_t cpus = CpusOf(tid);
            EXPECT_TRUE(CPU_EQUAL(&cpus, &processCpus));
            const uint64_t blocked = BlockedSignalsOf(tid);
            for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
                EXPECT_TRUE(Blocks(blocked, signal)) << "real-time signal " << signal;
            EXPECT_TRUE(Blocks(blocked, SIGTERM));
            for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                EXPECT_FALSE(Blocks(blocked, fault)) << "fault signal " << fault;
        }
    }
    sched_setaffinity(0, sizeof startCpus, &startCpus);
}

}  // namespace
