#include "DecodeCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "CapturedLogDecoder.h"
#include "LineReader.h"
#include "Symbolizer.h"

namespace wdctool {
namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// "12.0 of 250.3 MB read" on stderr, overwritten in place, only at a terminal.
class Progress {
  public:
    explicit Progress(FILE* in) : mShown(isatty(STDERR_FILENO) != 0) {
        struct stat status {};
        if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode))
            mTotal = static_cast<double>(status.st_size);
    }
    ~Progress() {
        if (mPrinted)
            std::fputs("\r\033[K", stderr);
    }

    void Update(size_t bytes) {
        if (!mShown || (++mCalls & 0xFFF) != 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now < mNext)
            return;
        mNext = now + kProgressEvery;
        const double mb = static_cast<double>(bytes) / 1e6;
        if (mTotal > 0)
            std::fprintf(stderr, "\r\033[K  decoding: %.1f of %.1f MB read", mb, mTotal / 1e6);
        else
            std::fprintf(stderr, "\r\033[K  decoding: %.1f MB read", mb);
        mPrinted = true;
    }

  private:
    bool mShown;
    bool mPrinted = false;
    double mTotal = 0;
    size_t mCalls = 0;
    std::chrono::steady_clock::time_point mNext;
};

std::vector<std::string> Notes(const CapturedLogDecoder& decoder, const LineReader& reader) {
    std::vector<std::string> notes;
    if (decoder.LinesNotUnderstood() > 0) {
        notes.push_back(std::to_string(decoder.LinesNotUnderstood()) +
                        " lines not understood, first at line " +
                        std::to_string(decoder.FirstNotUnderstood()));
    }
    if (decoder.IncompleteStacks() > 0) {
        notes.push_back(std::to_string(decoder.IncompleteStacks()) +
                        " dump(s) or sample(s) incomplete: cut off by the end of the log or by "
                        "another dump");
    }
    if (reader.LinesCut() > 0) {
        notes.push_back(std::to_string(reader.LinesCut()) + " lines longer than " +
                        std::to_string(LineReader::kLineCap >> 20) + " MB cut short");
    }
    if (decoder.StagesNotListed() > 0) {
        notes.push_back(std::to_string(decoder.StagesNotListed()) +
                        " stages within their thresholds not listed, counted in the statistics");
    }
    if (reader.Failed())
        notes.push_back("reading stopped by an error; the report covers what came before");
    return notes;
}

}  // namespace

DecodeOutcome DecodeLog(const Options& options, FILE* in, const std::string& name,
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
    LineReader reader(in);
    Progress progress(in);
    std::string_view line;
    while (reader.Next(line)) {
        decoder.Feed(line);
        progress.Update(reader.BytesRead());
    }
    decoder.Finish();

    RunResult result;
    result.start = decoder.Start();
    result.end = decoder.End();
    result.stages = decoder.Stages();
    result.checksExpectations = false;
    result.statistics = decoder.Statistics().Figures();
    result.notes = Notes(decoder, reader);
    if (symbolizer != nullptr) {
        for (const std::string& note : symbolizer->Notes())
            result.notes.push_back(note);
        if (options.symbolize == Symbolize::kOn && symbolizer->FramesSymbolized() == 0)
            result.notes.push_back(
                "no frame symbolised: no module of the log found with its build id");
    }
    if (result.stages.empty() && result.statistics.empty())
        result.notes.push_back("no stage of the library in " + name);
    reporter.OnFinish(result);
    return {!reader.Failed(), decoder.LinesNotUnderstood() == 0 && decoder.IncompleteStacks() == 0};
}

}  // namespace wdctool
