// The GStreamer tracer, on gst-launch-1.0 runs as a user would make them.
//
// GstTracer_Overhead: a pipeline of empty buffers, whose wall time is
// nothing but pushes through ten identities, run without a tracer, with
// the watchdogcdr tracer, with a tracer whose push hooks do nothing
// (NullTracerPlugin.cpp: GStreamer's dispatch alone) and with GStreamer's
// own latency tracer, in a rotating order within each repetition.
//
// GstTracer_HangToStack: from the start of a pipeline whose identity sleeps
// in its first push to the first frame of that thread in the dump, which
// must come within its time-out and 1.5 s. The start of the process stands
// in for the moment the element stops returning; the wall time of a whole
// run of one buffer, measured in the same repetition, is taken off as the
// start-up (which overstates it a little: that run also stops).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kHangTimeoutMs = 1000;

std::string Tracer() {
    return "watchdogcdr(timeout-ms=" + std::to_string(kHangTimeoutMs) + ")";
}

std::string LaunchPath() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/gst-launch-1.0";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// The variables of this process, with GStreamer's set for one run.
class LaunchEnvironment {
  public:
    explicit LaunchEnvironment(const std::string& tracers) {
        static const std::string registry = [] {
            char dir[] = "/tmp/watchdogcdr-gstbench-XXXXXX";
            return std::string(mkdtemp(dir) != nullptr ? dir : "/tmp") + "/registry.bin";
        }();
        mOwn = {"GST_PLUGIN_PATH=" WATCHDOGCDR_GST_PLUGIN_PATH, "GST_REGISTRY=" + registry,
                "GST_TRACERS=" + tracers};
        for (const std::string& variable : mOwn)
            mVariables.push_back(const_cast<char*>(variable.c_str()));
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string name(*variable, std::string(*variable).find('=') + 1);
            if (name != "GST_PLUGIN_PATH=" && name != "GST_REGISTRY=" && name != "GST_TRACERS=" &&
                name != "GST_DEBUG=")
                mVariables.push_back(*variable);
        }
        mVariables.push_back(nullptr);
    }
    char** get() { return mVariables.data(); }

  private:
    std::vector<std::string> mOwn;
    std::vector<char*> mVariables;
};

// Starts gst-launch-1.0 with `pipeline`; its stderr goes to `errFd` (or
// nowhere), its stdout nowhere. 0 when it cannot start.
pid_t Launch(const std::string& tracers, const std::string& pipeline, int errFd) {
    const std::string launch = LaunchPath();
    if (launch.empty())
        return 0;
    std::vector<std::string> words = {launch, "-q"};
    std::stringstream in(pipeline);
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    LaunchEnvironment env(tracers);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, launch.c_str(), &actions, nullptr, argv.data(), env.get());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Wall seconds of one run to its end; 0 when it failed.
double RunSeconds(const std::string& tracers, const std::string& pipeline) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Launch(tracers, pipeline, -1);
    int status = 0;
    if (pid == 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string EmptyBuffersThroughTenIdentities() {
    std::string pipeline = "fakesrc num-buffers=200000 sizetype=empty";
    for (int i = 0; i < 10; ++i)
        pipeline += " ! identity";
    return pipeline + " ! fakesink sync=false";
}

void GstTracer_Overhead(benchmark::State& state) {
    const std::string pipeline = EmptyBuffersThroughTenIdentities();
    struct Variant {
        const char* counter;
        const char* tracers;
    };
    const Variant variants[] = {{"s_none", ""},
                                {"s_watchdogcdr", "watchdogcdr(timeout-ms=2000)"},
                                {"s_null_tracer", "wdcnulltracer"},
                                {"s_latency", "latency"}};
    constexpr int kVariants = std::size(variants);
    static int rotation = 0;
    if (RunSeconds("", "fakesrc num-buffers=1 ! fakesink") == 0) {  // builds the registry
        state.SkipWithError("gst-launch-1.0 did not run (Debian: gstreamer1.0-tools)");
        return;
    }
    for (auto _ : state) {
        double seconds[kVariants] = {};
        for (int i = 0; i < kVariants; ++i) {
            const int which = (rotation + i) % kVariants;
            seconds[which] = RunSeconds(variants[which].tracers, pipeline);
            if (seconds[which] == 0) {
                state.SkipWithError("a pipeline run failed");
                return;
            }
        }
        ++rotation;
        state.SetIterationTime(seconds[1]);
        for (int i = 0; i < kVariants; ++i)
            state.counters[variants[i].counter] = seconds[i];
    }
}
BENCHMARK(GstTracer_Overhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Seconds from the start of the run to the first frame of the focus thread
// of its first dump; 0 when none came.
double SecondsToStack() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        Launch("watchdogcdr(timeout-ms=" + std::to_string(kHangTimeoutMs) + ")",
               "fakesrc num-buffers=1 ! identity sleep-time=10000000 ! fakesink", fds[1]);
    close(fds[1]);
    if (pid == 0) {
        close(fds[0]);
        return 0;
    }
    std::FILE* err = fdopen(fds[0], "r");
    std::string focus;  // "dump frame tid=<tid> " once the dump's focus thread is known
    double seconds = 0;
    char line[4096];
    while (seconds == 0 && std::fgets(line, sizeof line, err) != nullptr) {
        const std::string text = line;
        const size_t thread = text.find("dump thread tid=");
        if (focus.empty() && thread != std::string::npos &&
            text.find(" focus=1 ") != std::string::npos) {
            const size_t tid = thread + 16;
            focus = "dump frame tid=" + text.substr(tid, text.find(' ', tid) - tid) + " ";
        } else if (!focus.empty() && text.find(focus) != std::string::npos) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::fclose(err);
    return seconds;
}

void GstTracer_HangToStack(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = SecondsToStack();
        const double startUp = RunSeconds(Tracer(), "fakesrc num-buffers=1 ! fakesink");
        if (seconds == 0 || startUp == 0) {
            state.SkipWithError("no dump of the sleeping thread came");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["s_to_stack"] = seconds;
        state.counters["s_after_start_up"] = seconds - startUp;
    }
}
BENCHMARK(GstTracer_HangToStack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
