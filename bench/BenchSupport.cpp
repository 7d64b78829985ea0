/*
 * Gives the benchmarks their readings of clock, memory and percentiles, a runner for child
 * programs, and monitors whose log output and worker are under control. A stopped monitor is made
 * by way of the log: a logger put in place for its construction spots the line the worker writes
 * on leaving and sets a process-wide flag, which the building thread polls. The flag and the
 * logger belong to the whole process, so stopped monitors must be built one at a time.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr char kWorkerLeftText[] = "[WatchDogCdr]m_dogExit";
constexpr auto kWorkerLeaveTimeout = 10s;

std::atomic<bool> g_workerLeft{false};

// The worker says, at debug priority, when it leaves its loop; nothing else
// tells a client that it no longer touches the monitor.
void NoteWorkerLeaving(const __android_logger_data*, const char* message) {
    // sizeof counts the terminating NUL, hence the - 1: the line only has to begin with the text,
    // whatever follows it.
    if (message != nullptr &&
        std::strncmp(message, kWorkerLeftText, sizeof kWorkerLeftText - 1) == 0)
        g_workerLeft.store(true, std::memory_order_release);
}

void WaitUntilWorkerLeft() {
    const auto giveUp = std::chrono::steady_clock::now() + kWorkerLeaveTimeout;
    while (!g_workerLeft.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "the monitor's worker did not leave its loop\n");
            std::abort();
        }
        std::this_thread::sleep_for(1ms);
    }
}

// The sample below which `fraction` of them lie.
double Percentile(std::vector<int64_t>& samples, double fraction) {
    if (samples.empty())
        return 0;
    // The product is cut to a whole index: of 1000 samples, 0.99 gives 989.01, so index 989, and
    // 1.0 gives 999, the largest.
    const auto at = samples.begin() + static_cast<ptrdiff_t>(fraction * (samples.size() - 1));
    // Reorders the samples just enough to put the right one at this index; ReportPercentiles can
    // call again on the result, as it holds a copy of its own.
    std::nth_element(samples.begin(), at, samples.end());
    return static_cast<double>(*at);
}

}  // namespace

std::vector<int64_t> Merged(const std::vector<int64_t>* perThread, int threads) {
    std::vector<int64_t> merged;
    for (int i = 0; i < threads; ++i)
        merged.insert(merged.end(), perThread[i].begin(), perThread[i].end());
    return merged;
}

void ReportPercentiles(benchmark::State& state, std::vector<int64_t> samples,
                       const std::string& suffix) {
    state.counters["p50_ns" + suffix] = Percentile(samples, 0.5);
    state.counters["p99_ns" + suffix] = Percentile(samples, 0.99);
    state.counters["p999_ns" + suffix] = Percentile(samples, 0.999);
    state.counters["max_ns" + suffix] = Percentile(samples, 1.0);
}

std::string StageName(int index) {
    return "BenchStage" + std::to_string(index);
}

std::string NumberedName(const char* prefix, int64_t index, int digits) {
    char name[64];
    // Zero-padded to the width: 42 in 7 digits is 0000042. A number with more digits is written
    // whole and no longer sorts in order; a name is cut at 63 characters.
    std::snprintf(name, sizeof name, "%s%0*lld", prefix, digits, static_cast<long long>(index));
    return name;
}

int64_t NowNs() {
    return systemTime(SYSTEM_TIME_MONOTONIC);
}

long ResidentKb() {
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    // statm counts pages: with pages of 4096 bytes, 2500 resident ones give 10000 KiB.
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

size_t HeapInUseBytes() {
    return mallinfo2().uordblks;
}

std::string ScratchPath(const std::string& what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/watchdogcdr-bench-" + what + "-" +
           std::to_string(getpid());
}

namespace {

// The peak resident size so far of the running process `pid`, in KiB; 0 when
// it cannot be read.
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

ChildRun RunChild(std::vector<std::string> args, bool showErrors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!showErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildRun run;
    pid_t child = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    // The high-water mark only grows: the last reading misses at most the
    // growth of its last few milliseconds.
    int status = 0;
    pid_t reaped = 0;
    // waitpid gives 0 while the child runs. Until it is reaped its pid cannot pass to another
    // process, so the status read is its own; a failed reading counts as 0 and leaves the peak as
    // it was.
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0) {
        run.peakKb = std::max(run.peakKb, PeakResidentKb(child));
        std::this_thread::sleep_for(5ms);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

ScopedLogger::ScopedLogger(__android_logger_function logger, int minimumPriority) {
    __android_log_set_logger(logger);
    mPreviousMinimum = __android_log_set_minimum_priority(minimumPriority);
}

ScopedLogger::~ScopedLogger() {
    __android_log_set_minimum_priority(mPreviousMinimum);
    __android_log_set_logger(__android_log_stderr_logger);
}

void DiscardLine(const __android_logger_data*, const char*) {}

std::shared_ptr<cdr::WatchDogCdr> MakeQuietMonitor() {
    ScopedLogger quiet(DiscardLine, ANDROID_LOG_INFO);
    return std::make_shared<cdr::WatchDogCdr>();
}

std::shared_ptr<cdr::WatchDogCdr> MakeStoppedMonitor() {
    // Cleared before the monitor exists: a true left by an earlier call would end the wait at
    // once.
    g_workerLeft.store(false, std::memory_order_relaxed);
    ScopedLogger watch(NoteWorkerLeaving, ANDROID_LOG_DEBUG);
    auto monitor = std::make_shared<cdr::WatchDogCdr>();
    {
        // As the destructor does it: the worker tests the flag after each wait.
        MonitorLock lock(*monitor);
        // Set and signalled under the mutex, so a worker that tests the flag under the same mutex
        // cannot miss the change between its test and its wait.
        monitor->m_dogExit = true;
        pthread_cond_broadcast(&monitor->m_cond);
    }
    // Outside the block above, since a wait on m_cond needs m_mutex back before it returns;
    // holding it here would keep the worker from leaving.
    WaitUntilWorkerLeft();
    return monitor;
}

MonitorLock::MonitorLock(cdr::WatchDogCdr& monitor) : mMonitor(monitor) {
    pthread_mutex_lock(&mMonitor.m_mutex);
}

MonitorLock::~MonitorLock() {
    pthread_mutex_unlock(&mMonitor.m_mutex);
}

}  // namespace bench
