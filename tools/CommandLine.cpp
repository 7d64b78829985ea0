#include "CommandLine.h"

#include <sys/stat.h>

namespace wdctool {
namespace {

class ArgumentReader {
  public:
    explicit ArgumentReader(const std::vector<std::string>& args) : mArgs(args) {}

    CommandLine Run() {
        CommandLine line;
        std::vector<std::string> positional;
        for (mAt = 0; mAt < mArgs.size() && line.error.empty(); ++mAt) {
            const std::string& arg = mArgs[mAt];
            if (arg.size() > 1 && arg[0] == '-') {
                line.error = ReadOption(arg, line.options);
            } else {
                positional.push_back(arg);
            }
        }
        if (line.error.empty() && !mStop)
            line.error = ReadCommand(positional, line.options);
        if (line.error.empty() && !mStop)
            line.error = CheckFits(line.options);
        return line;
    }

  private:
    std::string ReadOption(const std::string& arg, Options& options) {
        if (arg == "--help" || arg == "-h")
            return Stop(Command::kHelp, options);
        if (arg == "--version")
            return Stop(Command::kVersion, options);
        if (arg == "--log") {
            options.showLog = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--trace") {
            if (mAt + 1 >= mArgs.size())
                return "--trace needs a file name";
            options.tracePath = mArgs[++mAt];
        } else if (arg.rfind("--trace=", 0) == 0) {
            options.tracePath = arg.substr(8);
        } else if (arg == "--pid") {
            return ReadPid(options);
        } else if (arg == "--symbolize" || arg == "--no-symbolize") {
            options.symbolize = arg == "--symbolize" ? Symbolize::kOn : Symbolize::kOff;
        } else if (arg == "--symbols") {
            if (mAt + 1 >= mArgs.size() || mArgs[mAt + 1].empty())
                return "--symbols needs a directory";
            options.symbolsDir = mArgs[++mAt];
        } else if (arg == "--stage") {
            if (mAt + 1 >= mArgs.size() || mArgs[mAt + 1].empty())
                return "--stage needs a stage name";
            options.stage = mArgs[++mAt];
        } else {
            return "unknown option '" + arg + "'";
        }
        if (options.tracePath.empty() && arg.rfind("--trace", 0) == 0) {
            return "--trace needs a file name";
        }
        return "";
    }

    std::string ReadPid(Options& options) {
        if (mAt + 1 >= mArgs.size())
            return "--pid needs a process id";
        const std::string& text = mArgs[++mAt];
        long long pid = 0;
        bool digits = !text.empty() && text.size() <= 10;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            pid = digits ? pid * 10 + (c - '0') : pid;
        }
        if (!digits || pid <= 0 || pid > 0x7fffffff)
            return "--pid '" + text + "' is not a process id";
        options.pid = static_cast<pid_t>(pid);
        return "";
    }

    // --help and --version answer at once, whatever else the line holds.
    std::string Stop(Command command, Options& options) {
        options.command = command;
        mStop = true;
        mAt = mArgs.size();
        return "";
    }

    static std::string ReadCommand(const std::vector<std::string>& positional, Options& options) {
        if (positional.empty())
            return "no command given";
        const std::string& command = positional.front();
        if (command == "demo") {
            options.command = Command::kDemo;
            return positional.size() == 1 ? "" : "demo takes no arguments";
        }
        if (command == "run") {
            options.command = Command::kRun;
            if (positional.size() != 2)
                return "run needs exactly one scenario file";
            options.script = positional[1];
            return "";
        }
        if (command == "decode") {
            options.command = Command::kDecode;
            if (positional.size() > 2)
                return "decode reads one log (a file, or - for standard input)";
            options.script = positional.size() == 2 ? positional[1] : "-";
            return "";
        }
        return "unknown command '" + command + "'";
    }

    // Options that only make sense for some commands.
    static std::string CheckFits(const Options& options) {
        const bool decode = options.command == Command::kDecode;
        const bool symbols = options.symbolize != Symbolize::kAuto || !options.symbolsDir.empty();
        if (!decode && (options.pid || !options.stage.empty() || symbols))
            return "--pid, --stage and the symbol options are options of decode";
        if (options.symbolize == Symbolize::kOff && !options.symbolsDir.empty())
            return "--symbols and --no-symbolize contradict each other";
        // A mistyped tree would otherwise leave every frame unsymbolised in silence.
        struct stat status {};
        if (!options.symbolsDir.empty() &&
            (stat(options.symbolsDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
            return "--symbols " + options.symbolsDir + ": no such directory";
        if (decode && options.showLog)
            return "--log is an option of demo and run";
        return "";
    }

    const std::vector<std::string>& mArgs;
    size_t mAt = 0;
    bool mStop = false;
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    return ArgumentReader(args).Run();
}

const char* UsageText() {
    return "usage: watchdogcdr demo [--log] [--json] [--trace FILE]\n"
           "       watchdogcdr run SCRIPT [--log] [--json] [--trace FILE]\n"
           "       watchdogcdr decode [FILE|-] [--pid N] [--stage NAME] "
           "[--symbolize|--no-symbolize]\n"
           "                          [--symbols DIR] [--json] [--trace FILE]\n"
           "       watchdogcdr --help | --version\n"
           "\n"
           "  demo          play the built-in camera pipeline and show what the library catches\n"
           "  run SCRIPT    play a scenario file (see the README, \"Scenario files\")\n"
           "  decode FILE   read a captured log (logcat, a bug report, a program's stderr;\n"
           "                - or nothing for standard input) into the same report\n"
           "  --pid N       decode: only the lines of process N\n"
           "  --stage NAME  decode: only stage NAME (with or without its thread-id suffix)\n"
           "  --symbolize   decode: source file and line of every frame whose module is here\n"
           "                with the log's build id (the default), or in --symbols DIR, a tree\n"
           "                of unstripped modules; debug files by build id under /usr/lib/debug\n"
           "  --no-symbolize  decode: frames as the log gives them\n"
           "  --log         also print the raw log lines\n"
           "  --json        one JSON object per event on standard output, instead of text\n"
           "  --trace FILE  write the run as a Chrome trace-event file (Perfetto, "
           "chrome://tracing)\n"
           "\n"
           "Exit status: 0 every expected diagnostic seen (decode: the log was read), 1 some\n"
           "missing (decode: lines not understood or stacks incomplete), 2 bad input.\n";
}

}  // namespace wdctool
