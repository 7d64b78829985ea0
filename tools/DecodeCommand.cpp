#include "DecodeCommand.h"

#include <memory>

#include "CapturedLogDecoder.h"
#include "Symbolizer.h"
#include "TerminalProgress.h"

namespace wdctool {
namespace {

// Lines between two looks at the clock for the progress line.
constexpr size_t kLinesPerProgress = 0x1000;

// "... 12 more" after this many names.
constexpr size_t kNamesShown = 20;

template <typename Names, typename Text>
std::string ListOf(const Names& names, Text text) {
    std::string list;
    size_t shown = 0;
    for (const auto& name : names) {
        if (shown++ == kNamesShown)
            return list + " and " + std::to_string(names.size() - kNamesShown) + " more";
        list += (list.empty() ? "" : ", ") + text(name);
    }
    return list.empty() ? "none" : list;
}

// A filter that let nothing through says what the log holds instead.
std::string NothingMatched(const Options& options, const CapturedLogDecoder& decoder,
                           const std::string& name) {
    std::string what;
    if (options.pid)
        what = "--pid " + std::to_string(*options.pid);
    if (!options.stage.empty())
        what += (what.empty() ? "" : " with ") + ("--stage " + options.stage);
    std::string note = what + " matches nothing in " + name + "; its library lines come from " +
                       "process(es) " +
                       ListOf(decoder.Processes(), [](pid_t pid) { return std::to_string(pid); });
    if (!options.stage.empty()) {
        note += (options.pid ? "; that process holds" : "; it holds") + std::string(" stage(s) ") +
                ListOf(decoder.StageNames(), [](const std::string& stage) { return stage; });
    }
    return note;
}

// `firstNotUnderstood` counts the file's lines, which a bug report has more
// of than the log the decoder was given.
std::vector<std::string> Notes(const CapturedLogDecoder& decoder, const LogInput& input,
                               size_t firstNotUnderstood) {
    std::vector<std::string> notes;
    if (decoder.LinesNotUnderstood() > 0) {
        notes.push_back(std::to_string(decoder.LinesNotUnderstood()) +
                        " lines not understood, first at line " +
                        std::to_string(firstNotUnderstood));
    }
    if (decoder.IncompleteStacks() > 0) {
        notes.push_back(std::to_string(decoder.IncompleteStacks()) +
                        " dump(s) or sample(s) incomplete: cut off by the end of the log or by "
                        "another dump");
    }
    if (input.LinesCut() > 0) {
        notes.push_back(std::to_string(input.LinesCut()) + " lines longer than " +
                        std::to_string(LineReader::kLineCap >> 20) + " MB cut short");
    }
    if (decoder.StagesNotListed() > 0) {
        notes.push_back(std::to_string(decoder.StagesNotListed()) +
                        " stages within their thresholds not listed, counted in the statistics");
    }
    if (!input.Error().empty())
        notes.push_back("reading stopped by an error (" + input.Error() +
                        "); the report covers what came before");
    return notes;
}

// Feeds every line of `input` to `decoder`, its progress on the terminal
// meanwhile (gone before the report's end is printed). Returns the file's
// line number of the first line not understood, 0 for none.
size_t FeedWhole(LogInput& input, CapturedLogDecoder& decoder) {
    TerminalProgress progress;
    std::string_view line;
    size_t firstNotUnderstood = 0;
    for (size_t lines = 1; input.Next(line); ++lines) {
        decoder.Feed(line);
        if (firstNotUnderstood == 0 && decoder.LinesNotUnderstood() > 0)
            firstNotUnderstood = input.LineNumber();
        if (progress.Shown() && lines % kLinesPerProgress == 0) {
            progress.Update([&input] {
                return "decoding: " + MegabytesOf(input.StoredBytesRead(), input.StoredSize()) +
                       " read";
            });
        }
    }
    return firstNotUnderstood;
}

}  // namespace

DecodeOutcome DecodeLog(const Options& options, LogInput& input, const std::string& name,
                        Reporter& reporter) {
    std::unique_ptr<Symbolizer> symbolizer;
    if (options.symbolize != Symbolize::kOff) {
        SymbolOptions symbols;
        symbols.symbolsDir = options.symbolsDir;
        symbolizer = std::make_unique<Symbolizer>(symbols);
    }
    const auto report = [&reporter, &symbolizer](const Event& event) {
        if (symbolizer == nullptr || event.frames.empty())
            return reporter.OnEvent(event);
        Event symbolized = event;
        symbolizer->Symbolize(symbolized.frames);
        reporter.OnEvent(symbolized);
    };
    CapturedLogDecoder decoder(DecodeFilter{options.pid, options.stage}, report);
    reporter.OnStart("watchdogcdr decode " + name, decoder.Start());
    const size_t firstNotUnderstood = FeedWhole(input, decoder);
    decoder.Finish();
    const bool matched = (!options.pid && options.stage.empty()) || decoder.Matched();

    RunResult result;
    result.start = decoder.Start();
    result.end = decoder.End();
    result.stages = decoder.Stages();
    result.checksExpectations = false;
    result.statistics = decoder.Statistics().Figures();
    result.notes = Notes(decoder, input, firstNotUnderstood);
    if (!matched)
        result.notes.push_back(NothingMatched(options, decoder, name));
    if (symbolizer != nullptr) {
        for (const std::string& note : symbolizer->Notes())
            result.notes.push_back(note);
        if (options.symbolize == Symbolize::kOn && symbolizer->FramesSymbolized() == 0)
            result.notes.push_back(
                "no frame symbolised: no module of the log found with its build id");
    }
    if (matched && result.stages.empty() && result.statistics.empty())
        result.notes.push_back("no stage of the library in " + name);
    reporter.OnFinish(result);
    return {input.Error().empty(),
            decoder.LinesNotUnderstood() == 0 && decoder.IncompleteStacks() == 0, matched};
}

}  // namespace wdctool
