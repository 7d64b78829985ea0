// Ends child processes in every state of the library by every route of
// ExitChild.cpp. Each must end with the status its route gives, within a
// bound, and without a sanitizer report on its stderr (a report also changes
// the status when the sanitizer is told to halt, but not every run is).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildScale.h"
#include "ScratchDirectory.h"

extern char** environ;

namespace reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;  // to get ready, and then to end; sanitizers are slow
constexpr size_t kBatch = 8;  // children alive at once

// One child to run: how it ends, in which state, and whether debug lines are let through.
struct Run {
    std::string route;
    std::string state;
    bool debugLog;
};

struct Child {
    Run run;
    pid_t pid = -1;
    int readyFd = -1;  // the child's stdout
    std::string stderrPath;
};

Child Spawn(const Run& run, const std::string& stderrPath) {
    Child child{run, -1, -1, stderrPath};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {WATCHDOGCDR_RELIABILITY_EXIT_CHILD, run.route.c_str(), run.state.c_str(),
                          run.debugLog ? "debug-log" : nullptr, nullptr};
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    child.readyFd = out[0];
    return child;
}

// True once the child wrote "ready"; false when it closed its stdout first
// (it ended, or crashed) or `deadline` passed.
bool WaitReady(int fd, Clock::time_point deadline) {
    std::string seen;
    while (seen.find("ready") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool EndsBySignal(const Run& run) {
    return run.route.rfind("sigterm", 0) == 0;
}

// ThreadSanitizer runs a handler only when the thread that took the signal
// next passes through its runtime, and now and then loses the signal on the
// way; a real process never does. Sending it again changes nothing for any
// route, so there a child still alive gets it once more now and then.
constexpr bool kResendSignal = kThreadSanitizer;
constexpr auto kResendInterval = 2s;

// The child's wait status, or -1 when it did not end by `deadline` (it is killed).
int WaitForEnd(const Child& child, Clock::time_point deadline) {
    int status = 0;
    auto resendAt = Clock::now() + kResendInterval;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        const auto now = Clock::now();
        if (now > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            return -1;
        }
        if (kResendSignal && EndsBySignal(child.run) && now > resendAt) {
            kill(child.pid, SIGTERM);
            resendAt = now + kResendInterval;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status;
}

bool StatusIsExpected(const std::string& route, int status) {
    if (status == -1)
        return false;
    if (route == "sigterm-default")
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasSanitizerReport(const std::string& text) {
    return text.find("Sanitizer") != std::string::npos ||
           text.find("runtime error:") != std::string::npos;
}

std::string Tail(const std::string& text) {
    constexpr size_t kTail = 4000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

// Waits until the child is in its state and, for the signal routes, sends SIGTERM.
bool Release(const Child& child) {
    const bool ready = WaitReady(child.readyFd, Clock::now() + kBound);
    close(child.readyFd);
    if (ready && EndsBySignal(child.run))
        kill(child.pid, SIGTERM);
    return ready;
}

void ExpectCleanEnd(const Child& child, bool ready) {
    const int status = WaitForEnd(child, Clock::now() + kBound);
    const std::string errors = ReadFile(child.stderrPath);
    const std::string what = child.run.state + " by " + child.run.route +
                             (child.run.debugLog ? " with debug lines" : "");
    EXPECT_TRUE(ready) << what << ": never got ready; stderr:\n" << Tail(errors);
    EXPECT_TRUE(StatusIsExpected(child.run.route, status))
        << what << ": status " << status << "; stderr:\n"
        << Tail(errors);
    EXPECT_FALSE(HasSanitizerReport(errors)) << what << ":\n" << Tail(errors);
}

const char* const kRoutes[] = {"return", "exit", "sigterm-watcher", "sigterm-flag",
                               "sigterm-default"};

// `runs` children of every state in `states` by every route, `kBatch` at a time.
void RunEveryRoute(const std::vector<std::pair<const char*, int>>& states, bool debugLog) {
    testsupport::ScratchDirectory dir("reliability");
    std::vector<Run> runs;
    for (const auto& [state, count] : states) {
        for (const char* route : kRoutes) {
            for (int i = 0; i < count; ++i)
                runs.push_back({route, state, debugLog});
        }
    }
    for (size_t done = 0; done < runs.size(); done += kBatch) {
        std::vector<Child> children;
        for (size_t i = done; i < std::min(runs.size(), done + kBatch); ++i) {
            const std::string stderrPath = (dir.path() / ("child" + std::to_string(i))).string();
            children.push_back(Spawn(runs[i], stderrPath));
            ASSERT_GT(children.back().pid, 0)
                << "cannot start " << WATCHDOGCDR_RELIABILITY_EXIT_CHILD;
        }
        // All of a batch are told to end before any is waited for, so that
        // slow ends overlap.
        std::vector<bool> ready;
        for (const Child& child : children)
            ready.push_back(Release(child));
        for (size_t i = 0; i < children.size(); ++i)
            ExpectCleanEnd(children[i], ready[i]);
    }
}

TEST(ReliabilityExitTest, EveryStateByEveryRouteEndsWithItsStatusPromptlyAndCleanly) {
    // A dump needs its timer to fire (one second), so those runs are fewer.
    RunEveryRoute({{"idle", 4},
                   {"stages-open", 4},
                   {"scanning", 4},
                   {"backtrace-asleep", 4},
                   {"dump-running", 2}},
                  false);
}

// Clients still marking while the process exits: a client that asks for the
// monitor after the holder has let go gets one that lives to the end, and
// every line written then must not touch what exit has already freed (liblog's
// default tag among them: a camera service's name is longer than 15 bytes).
TEST(ReliabilityExitTest, ClientsStillMarkingWhileTheProcessExits) {
    RunEveryRoute({{"client-marking", 8}}, false);
}

// With debug lines let through, the monitor's teardown at exit logs too; liblog
// has freed its default tag by then, so the lines must carry their own.
TEST(ReliabilityExitTest, DebugLinesLetThroughWhileTheProcessExits) {
    RunEveryRoute({{"idle", 2}, {"stages-open", 2}}, true);
}

}  // namespace
}  // namespace reliability
