// Ends child processes in every state of the library and by both normal
// routes; each must end with status 0, promptly, and (in the sanitizer builds)
// without a report, which would change its status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ForkedChild.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t Spawn(const char* route, const char* state) {
    const char* argv[] = {WATCHDOGCDR_EXIT_CHILD, route, state, nullptr};
    // The child says "ready" on its standard output; nothing here needs it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct ExitCase {
    const char* state;
    int runs;
};

TEST(ExitTest, EveryStateEndsCleanlyByEveryRoute) {
    // A dump needs its timer to fire (one second), so those runs are fewer.
    const ExitCase cases[] = {
        {"stages-open", 50}, {"scanning", 50}, {"backtrace-asleep", 50}, {"dump-running", 10}};
    constexpr int kBatch = 10;  // children running at once
    for (const ExitCase& c : cases) {
        for (const char* route : {"return", "exit"}) {
            for (int done = 0; done < c.runs; done += kBatch) {
                std::vector<pid_t> children;
                for (int i = done; i < std::min(c.runs, done + kBatch); ++i) {
                    children.push_back(Spawn(route, c.state));
                }
                const auto deadline = Clock::now() + 60s;
                for (pid_t child : children) {
                    const int status = testsupport::WaitForChild(child, deadline);
                    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << c.state << " by " << route << ": status " << status;
                }
            }
        }
    }
}

}  // namespace
