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
        } else if (arg == "--jobs") {
            return ReadJobs(options);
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

    std::string ReadJobs(Options& options) {
        if (mAt + 1 >= mArgs.size())
            return "--jobs needs a number of jobs";
        const std::string& text = mArgs[++mAt];
        unsigned jobs = 0;
        bool digits = !text.empty() && text.size() <= 4;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            jobs = digits ? jobs * 10 + static_cast<unsigned>(c - '0') : jobs;
        }
        if (!digits || jobs == 0)
            return "--jobs '" + text + "' is not a number of jobs (1 to 9999)";
        options.jobs = jobs;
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
        if (command == "decode" || command == "triage") {
            options.command = command == "decode" ? Command::kDecode : Command::kTriage;
            options.logs.assign(positional.begin() + 1, positional.end());
            if (options.logs.empty() && options.command == Command::kTriage)
                return "triage needs at least one log (a file, a directory, or - for standard "
                       "input)";
            if (options.logs.empty())
                options.logs.push_back("-");
            return "";
        }
        return "unknown command '" + command + "'";
    }

    // Options that only make sense for some commands.
    static std::string CheckFits(const Options& options) {
        const bool decode = options.command == Command::kDecode;
        const bool triage = options.command == Command::kTriage;
        const bool symbols = options.symbolize != Symbolize::kAuto || !options.symbolsDir.empty();
        if (!decode && (options.pid || !options.stage.empty()))
            return "--pid and --stage are options of decode";
        if (!decode && !triage && symbols)
            return "the symbol options are options of decode and triage";
        if (!triage && options.jobs != 0)
            return "--jobs is an option of triage";
        if (options.symbolize == Symbolize::kOff && !options.symbolsDir.empty())
            return "--symbols and --no-symbolize contradict each other";
        // A mistyped tree would otherwise leave every frame unsymbolised in silence.
        struct stat status {};
        if (!options.symbolsDir.empty() &&
            (stat(options.symbolsDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
            return "--symbols " + options.symbolsDir + ": no such directory";
        if ((decode || triage) && options.showLog)
            return "--log is an option of demo and run";
        if (triage && !options.tracePath.empty())
            return "--trace is an option of demo, run and decode";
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
           "       watchdogcdr decode [FILE|DIR|-]... [--pid N] [--stage NAME] "
           "[--symbolize|--no-symbolize]\n"
           "                          [--symbols DIR] [--json] [--trace FILE]\n"
           "       watchdogcdr triage FILE|DIR|-... [--jobs N] [--symbolize|--no-symbolize]\n"
           "                          [--symbols DIR] [--json]\n"
           "       watchdogcdr --help | --version\n"
           "\n"
           "  demo          play the built-in camera pipeline and show what the library catches\n"
           "  run SCRIPT    play a scenario file (see the README, \"Scenario files\")\n"
           "  decode FILE   read captured logs (logcat, a bug report's zip, a program's stderr,\n"
           "                gzip'd or not; directories of them; - or nothing for standard\n"
           "                input) into the same report, one log after another\n"
           "  triage FILE   decode many logs at once, one row per signature (stage, outcome,\n"
           "                telling frame), the most frequent first\n"
           "  --pid N       decode: only the lines of process N\n"
           "  --stage NAME  decode: only stage NAME (with or without its thread-id suffix)\n"
           "  --jobs N      triage: logs decoded at once (default: one per core)\n"
           "  --symbolize   decode, triage: source file and line of every frame whose module is\n"
           "                here with the log's build id (the default), or in --symbols DIR, a\n"
           "                tree of unstripped modules; debug files by build id under\n"
           "                /usr/lib/debug\n"
           "  --no-symbolize  decode, triage: frames as the log gives them\n"
           "  --log         also print the raw log lines\n"
           "  --json        one JSON object per event (triage: per signature) on standard\n"
           "                output, instead of text\n"
           "  --trace FILE  write the run as a Chrome trace-event file (Perfetto, "
           "chrome://tracing)\n"
           "\n"
           "Exit status: 0 every expected diagnostic seen (decode, triage: the logs were read),\n"
           "1 some missing (decode, triage: lines not understood or stacks incomplete; decode:\n"
           "--pid or --stage matched nothing), 2 bad input (a file that is no log among them).\n";
}

}  // namespace wdctool
