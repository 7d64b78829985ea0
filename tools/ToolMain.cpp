// watchdogcdr: see the README, or run `watchdogcdr --help`. The whole tool
// behind main(): reads the command line and the scenario, checks everything,
// then plays the scenario and reports.

#include <WatchDogCdr.h>
#include <cutils/properties.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CapturedLogFormat.h"
#include "CommandLine.h"
#include "DecodeCommand.h"
#include "DemoScenario.h"
#include "JsonReporter.h"
#include "LogInput.h"
#include "LogList.h"
#include "LogTap.h"
#include "RunDirectory.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"
#include "TextFile.h"
#include "TextReporter.h"
#include "TraceWriter.h"
#include "TriageCommand.h"

namespace wdctool {
namespace {

constexpr int kAllSeen = 0;
constexpr int kSomeMissing = 1;
constexpr int kBadInput = 2;

// Everything a run needs, read and checked before anything runs.
struct Prepared {
    Scenario scenario;
    std::string fileName;
    std::optional<std::string> configXml;
    FILE* trace = nullptr;
};

int Refuse(const std::string& message) {
    std::fprintf(stderr, "watchdogcdr: %s\n", message.c_str());
    return kBadInput;
}

// A scenario's config file is named relative to the scenario file.
std::string ConfigPath(const ConfigSource& config, const std::string& script) {
    const size_t slash = script.rfind('/');
    if (config.text[0] == '/' || slash == std::string::npos)
        return config.text;
    return script.substr(0, slash + 1) + config.text;
}

// A captured log handed to `run` by mistake: its first lines read as log lines.
bool LooksLikeALog(std::string_view text) {
    CapturedLogFormat format;
    CapturedRecord record;
    for (int lines = 0; lines < 20 && !text.empty(); ++lines) {
        const size_t newline = text.find('\n');
        if (format.Parse(text.substr(0, newline), record))
            return true;
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return false;
}

bool LoadScenario(const Options& options, Prepared& prepared, std::string& error) {
    std::string text = DemoScenarioText();
    prepared.fileName = "demo";
    if (options.command == Command::kRun) {
        prepared.fileName = options.script;
        if (!ReadRegularFile(options.script, text, error)) {
            error = options.script + ": " + error;
            return false;
        }
    }
    ParseResult parsed = ParseScenario(text, prepared.fileName);
    if (const ParseError* failure = std::get_if<ParseError>(&parsed)) {
        error = failure->message;
        if (LooksLikeALog(text))
            error += " (this looks like a captured log: watchdogcdr decode " + options.script + ")";
        return false;
    }
    prepared.scenario = std::move(std::get<Scenario>(parsed));
    return true;
}

bool LoadConfig(Prepared& prepared, std::string& error) {
    const std::optional<ConfigSource>& config = prepared.scenario.config;
    if (!config)
        return true;
    if (config->kind == ConfigSource::Kind::kInline) {
        prepared.configXml = config->text;
        return true;
    }
    const std::string path = ConfigPath(*config, prepared.fileName);
    std::string xml;
    if (!ReadRegularFile(path, xml, error)) {
        error = prepared.fileName + ":" + std::to_string(config->line) + ": config file " + path +
                ": " + error;
        return false;
    }
    prepared.configXml = std::move(xml);
    return true;
}

// Opened now, before the run changes directory, so that a relative name means
// what the user meant and an unwritable one is refused before anything runs.
bool OpenTrace(const Options& options, Prepared& prepared, std::string& error) {
    if (options.tracePath.empty())
        return true;
    prepared.trace = std::fopen(options.tracePath.c_str(), "w");
    if (prepared.trace != nullptr)
        return true;
    error = "cannot write trace file " + options.tracePath + ": " + std::strerror(errno);
    return false;
}

void SetProperties(const Scenario& scenario) {
    for (const Property& property : scenario.properties) {
        property_set(property.key.c_str(), property.value.c_str());
    }
}

std::string Title(const Options& options, const Scenario& scenario) {
    const std::string threads = std::to_string(scenario.threads.size()) + " threads";
    if (options.command == Command::kDemo) {
        return "watchdogcdr demo: a camera pipeline on " + threads +
               ", timed by the stage monitor; its diagnostics as they happen";
    }
    return "watchdogcdr run " + options.script + ": " + threads;
}

// The host property store reads the file named by WATCHDOGCDR_PROPERTIES_FILE
// at its first use; that use must come before the run changes directory, or a
// relative name would be looked up in the scratch directory.
void SeedPropertyStore() {
    char unused[PROPERTY_VALUE_MAX];
    property_get("", unused, "");
}

// The text or JSON on standard output, and the trace file when one was asked
// for (`trace` then points to its writer).
FanOutReporter Reporters(const Options& options, FILE* traceFile, TraceWriter*& trace) {
    std::vector<std::unique_ptr<Reporter>> reporters;
    // A decoded log is read at full speed: its lines need not go out one by one.
    const bool live = options.command != Command::kDecode;
    if (options.json) {
        reporters.push_back(std::make_unique<JsonReporter>(stdout, options.showLog, live));
    } else {
        reporters.push_back(std::make_unique<TextReporter>(stdout, options.showLog, live));
    }
    if (traceFile != nullptr) {
        auto writer = std::make_unique<TraceWriter>(traceFile);
        trace = writer.get();
        reporters.push_back(std::move(writer));
    }
    return FanOutReporter(std::move(reporters));
}

bool TraceWritten(const Options& options, const TraceWriter* trace) {
    if (trace == nullptr || trace->Written())
        return true;
    std::fprintf(stderr, "watchdogcdr: the trace file %s was not written whole\n",
                 options.tracePath.c_str());
    return false;
}

// Tells what was passed over in the directories named, and refuses a named
// file that is no log: nothing is decoded then.
bool ListNamedLogs(const Options& options, LogList& list) {
    list = ListLogs(options.logs);
    for (const std::string& skipped : list.skipped)
        std::fprintf(stderr, "watchdogcdr: passed over %s\n", skipped.c_str());
    return list.error.empty();
}

// Each log is decoded on its own (its processes, its clock) and reported in
// turn; the status is the worst of theirs.
int Decode(const Options& options) {
    LogList list;
    if (!ListNamedLogs(options, list))
        return Refuse(list.error);
    if (!options.tracePath.empty() && list.paths.size() > 1) {
        return Refuse("--trace writes the trace of one log; " + std::to_string(list.paths.size()) +
                      " logs given");
    }
    std::string error;
    Prepared prepared;
    if (!OpenTrace(options, prepared, error))
        return Refuse(error);
    TraceWriter* trace = nullptr;
    FanOutReporter reporter = Reporters(options, prepared.trace, trace);
    int status = kAllSeen;
    for (const std::string& path : list.paths) {
        if (!options.json && &path != &list.paths.front())
            std::fputs("\n", stdout);
        const std::unique_ptr<LogInput> input = LogInput::Open(path, error);
        const std::string name = path == "-" ? "standard input" : path;
        if (input == nullptr) {
            // Only a pipe gets here: a file was looked at when it was listed.
            std::fprintf(stderr, "watchdogcdr: %s: %s\n", name.c_str(), error.c_str());
            status = kBadInput;
            continue;
        }
        const DecodeOutcome outcome = DecodeLog(options, *input, name, reporter);
        const bool whole = outcome.read && outcome.everythingUnderstood && outcome.matched;
        status = std::max(status, whole ? kAllSeen : kSomeMissing);
    }
    if (!TraceWritten(options, trace))
        status = std::max(status, kSomeMissing);
    return status;
}

// The status of the worst log: 2 when one could not be opened at all.
int Triage(const Options& options) {
    LogList list;
    if (!ListNamedLogs(options, list))
        return Refuse(list.error);
    const TriageOutcome outcome = TriageLogs(options, list, stdout);
    if (!outcome.opened)
        return kBadInput;
    return outcome.allRead && outcome.everythingUnderstood ? kAllSeen : kSomeMissing;
}

// The bit of a stage's flag word that asks for a jank report instead of a
// backtrace (see GetBrindleFlag in <WatchDogCdr.h>).
constexpr int kJankFlagBit = 0x10;

// An "expect jank" of a stage whose flag words ask for backtraces at both
// levels can never be met; said before the run, which still goes ahead.
void HintAtJanklessStages(const Prepared& prepared) {
    for (const Expectation& expectation : prepared.scenario.expectations) {
        if (expectation.outcome != Outcome::kJank)
            continue;
        const int lv1 = cdr::GetBrindleFlag(expectation.stage, cdr::THRESHOLD_LV1);
        const int lv2 = cdr::GetBrindleFlag(expectation.stage, cdr::THRESHOLD_LV2);
        if ((lv1 & kJankFlagBit) == 0 && (lv2 & kJankFlagBit) == 0) {
            std::fprintf(stderr,
                         "watchdogcdr: %s:%d: hint: %s never makes a jank report (flag words "
                         "lv1 %d, lv2 %d ask for a backtrace); expect backtrace?\n",
                         prepared.fileName.c_str(), expectation.line, expectation.stage.c_str(),
                         lv1, lv2);
        }
    }
}

int Play(const Options& options, Prepared& prepared) {
    HintAtJanklessStages(prepared);
    InstallLogTap();
    SeedPropertyStore();
    std::string error;
    const std::unique_ptr<RunDirectory> scratch = RunDirectory::Enter(prepared.configXml, error);
    if (!scratch)
        return Refuse(error);
    SetProperties(prepared.scenario);

    TraceWriter* trace = nullptr;
    FanOutReporter reporter = Reporters(options, prepared.trace, trace);
    const bool demo = options.command == Command::kDemo;
    const RunPlan plan{&prepared.scenario, prepared.fileName, Title(options, prepared.scenario),
                       demo ? HeronPluginStuckInDecode : ScenarioStepStuckInHang,
                       demo ? "HeronPluginStuckInDecode" : "ScenarioStepStuckInHang"};
    std::optional<DemoBreachCounter> breaches;
    if (demo)
        breaches.emplace();
    const RunResult result = RunScenario(plan, reporter);
    if (breaches)
        breaches->Print(stderr);
    if (!TraceWritten(options, trace))
        return kSomeMissing;
    return result.missing.empty() ? kAllSeen : kSomeMissing;
}

// Exit status: 0 every expected diagnostic seen, 1 some missing (or the
// trace could not be written), 2 bad command line, scenario or set-up.
int ToolMain(const std::vector<std::string>& args) {
    // A reader that goes away (`watchdogcdr demo --json | head -1`) makes
    // writes fail instead of killing the tool, which then still removes its
    // scratch directory.
    std::signal(SIGPIPE, SIG_IGN);
    const CommandLine line = ParseCommandLine(args);
    if (!line.error.empty()) {
        std::fprintf(stderr, "watchdogcdr: %s\n%s", line.error.c_str(), UsageText());
        return kBadInput;
    }
    const Options& options = line.options;
    if (options.command == Command::kHelp) {
        std::fputs(UsageText(), stdout);
        return kAllSeen;
    }
    if (options.command == Command::kVersion) {
        std::printf("watchdogcdr %s\n", WATCHDOGCDR_VERSION);
        return kAllSeen;
    }
    if (options.command == Command::kDecode)
        return Decode(options);
    if (options.command == Command::kTriage)
        return Triage(options);
    Prepared prepared;
    std::string error;
    if (!LoadScenario(options, prepared, error) || !LoadConfig(prepared, error) ||
        !OpenTrace(options, prepared, error)) {
        return Refuse(error);
    }
    return Play(options, prepared);
}

}  // namespace
}  // namespace wdctool

int main(int argc, char** argv) {
    return wdctool::ToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
