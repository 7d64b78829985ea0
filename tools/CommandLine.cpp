#include "CommandLine.h"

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
        } else {
            return "unknown option '" + arg + "'";
        }
        if (options.tracePath.empty() && arg.rfind("--trace", 0) == 0) {
            return "--trace needs a file name";
        }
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
        return "unknown command '" + command + "'";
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
           "       watchdogcdr --help | --version\n"
           "\n"
           "  demo          play the built-in camera pipeline and show what the library catches\n"
           "  run SCRIPT    play a scenario file (see the README, \"Scenario files\")\n"
           "  --log         also print the raw log lines\n"
           "  --json        one JSON object per event on standard output, instead of text\n"
           "  --trace FILE  write the run as a Chrome trace-event file (Perfetto, "
           "chrome://tracing)\n"
           "\n"
           "Exit status: 0 every expected diagnostic seen, 1 some missing, 2 bad input.\n";
}

}  // namespace wdctool
