// The tool's command line:
//   watchdogcdr demo [--log] [--json] [--trace FILE]
//   watchdogcdr run SCRIPT [--log] [--json] [--trace FILE]
//   watchdogcdr decode [FILE|DIR|-]... [--pid N] [--stage NAME] [--symbolize | --no-symbolize]
//                      [--symbols DIR] [--json] [--trace FILE]
//   watchdogcdr triage FILE|DIR|-... [--jobs N] [--symbolize | --no-symbolize] [--symbols DIR]
//                      [--json]
//   watchdogcdr --help | --version

#ifndef WATCHDOGCDR_TOOLS_COMMANDLINE_H
#define WATCHDOGCDR_TOOLS_COMMANDLINE_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace wdctool {

enum class Command { kDemo, kRun, kDecode, kTriage, kHelp, kVersion };

// kAuto: the frames of modules found here with the log's build id.
enum class Symbolize { kAuto, kOn, kOff };

struct Options {
    Command command = Command::kHelp;
    std::string script;                      // kRun
    std::vector<std::string> logs;           // kDecode, kTriage: files, directories, "-"
    unsigned jobs = 0;                       // --jobs; 0: one per core
    std::optional<pid_t> pid;                // --pid
    std::string stage;                       // --stage
    Symbolize symbolize = Symbolize::kAuto;  // --symbolize, --no-symbolize
    std::string symbolsDir;                  // --symbols
    bool showLog = false;                    // --log
    bool json = false;                       // --json
    std::string tracePath;                   // --trace; empty for none
};

struct CommandLine {
    Options options;
    std::string error;  // empty when the arguments made sense
};

// `args` without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

const char* UsageText();

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_COMMANDLINE_H
