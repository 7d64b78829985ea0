/*
 * Decodes many logs in parallel and merges what they hold into one table of signatures, printed as
 * text or JSON. TriageLogs runs a Triage, whose workers each claim a log by index, decode it
 * without the lock, then merge its signatures and report under mMutex. Meanwhile the calling
 * thread shows progress until every log is counted as done, and joins the workers. Only after that
 * are the table and the reports read, without locking, for printing and for the outcome.
 */
#include "TriageCommand.h"

#include <WatchDogCdrThreadAnnotations.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLogDecoder.h"
#include "Json.h"
#include "LogInput.h"
#include "Signature.h"
#include "Symbolizer.h"
#include "TellingFrame.h"
#include "TerminalProgress.h"
#include "VisibleText.h"

namespace wdctool {
namespace {

using watchdogcdr::Mutex;
using watchdogcdr::MutexLock;

// Lines between two reports of the bytes read to the shared count.
constexpr size_t kLinesPerCount = 0x1000;
// How often the main thread looks at the workers; TerminalProgress sets the
// pace of the progress line itself.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

// The CPUs this process may run on (a taskset holds), at least one.
unsigned CoresToUse() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // The affinity call can fail, for one when the kernel's CPU mask is larger than cpu_set_t. The
    // fallback may itself report 0 for "unknown", which the max turns into 1.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

// "12-23 22:50:31.300": a log's time as logcat prints it, in the log's own
// clock (its year, when it had one, is left out).
std::string TimeText(int64_t timeUs) {
    // Rounds down for times before 1970 too, so that the milliseconds never come out negative: -1
    // us gives second -1 and 999 ms, where plain division would give second 0 and a negative
    // remainder.
    const int64_t seconds = timeUs >= 0 ? timeUs / 1000000 : -((-timeUs + 999999) / 1000000);
    const auto millis = static_cast<int>((timeUs - seconds * 1000000) / 1000);
    const auto whole = static_cast<time_t>(seconds);
    struct tm parts {};
    char text[48];
    // gmtime_r applies no time zone, which keeps the log's own clock. It returns null when the
    // year does not fit in struct tm.
    if (gmtime_r(&whole, &parts) == nullptr)
        return "?";
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d.%03d", parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return text;
}

// What one log left besides its signatures.
struct LogReport {
    std::string note;  // empty when it was read whole and understood
    bool opened = true;
    bool read = true;
    bool understood = true;
};

// Shares the logs out among worker threads. mNext and mBytesDone are atomics used without the
// lock; the table, the reports and mDone belong to mMutex while workers run. The options and the
// log list are held by reference and must outlive this object.
class Triage {
  public:
    Triage(const Options& options, const LogList& logs)
        : mOptions(options), mLogs(logs), mReports(logs.paths.size()) {}

    void Run() {
        // 0 jobs means one per usable CPU, and there are never more workers than logs: 8 CPUs and
        // 3 logs give 3 threads. With no logs no thread starts, and ShowProgress returns at once.
        const size_t jobs =
            std::min<size_t>(mOptions.jobs != 0 ? mOptions.jobs : CoresToUse(), mLogs.paths.size());
        std::vector<std::thread> workers;
        for (size_t i = 0; i < jobs; ++i)
            workers.emplace_back([this] { Work(); });
        // Blocks until the last log has been merged, so the joins after it wait only for threads
        // that are about to leave their loop.
        ShowProgress();
        for (std::thread& worker : workers)
            worker.join();
    }

    // Only once the workers have gone.
    const SignatureTable& Table() const WDC_NO_THREAD_SAFETY_ANALYSIS { return mTable; }
    const std::vector<LogReport>& Reports() const WDC_NO_THREAD_SAFETY_ANALYSIS { return mReports; }

  private:
    void Work() WDC_EXCLUDES(mMutex) {
        // Each worker has a symbolizer of its own, reused from log to log, so symbolizing needs no
        // lock between threads.
        std::unique_ptr<Symbolizer> symbolizer;
        if (mOptions.symbolize != Symbolize::kOff) {
            SymbolOptions symbols;
            symbols.symbolsDir = mOptions.symbolsDir;
            symbolizer = std::make_unique<Symbolizer>(symbols);
        }
        // The atomic increment hands each index to exactly one worker. Each worker also takes one
        // index past the end before it stops, so 3 logs and 2 workers leave mNext at 5.
        for (size_t index = mNext++; index < mLogs.paths.size(); index = mNext++) {
            LogSignatures signatures(index, mLogs.paths[index]);
            const LogReport report = Decode(index, symbolizer.get(), signatures);
            // Taken only after decoding, which is the long part, and released at the end of each
            // round, before the next log is claimed.
            MutexLock lock(mMutex);
            mTable.Add(signatures.Take());
            mReports[index] = report;
            // Logs that could not be opened count as well; otherwise ShowProgress would wait for
            // ever.
            ++mDone;
            mChanged.notify_all();
        }
    }

    // Feeds one log through a decoder of its own, whose callbacks fill `signatures`. It runs
    // without mMutex, so of the shared members it may touch only the read-only inputs and the
    // atomic byte count.
    LogReport Decode(size_t index, Symbolizer* symbolizer, LogSignatures& signatures) {
        const std::string& path = mLogs.paths[index];
        std::string error;
        const std::unique_ptr<LogInput> input = LogInput::Open(path, error);
        if (input == nullptr)
            return {path + ": " + error, false, false, false};
        CapturedLogDecoder decoder({}, [&](const Event& event) {
            if (event.frames.empty() || symbolizer == nullptr)
                return signatures.OnEvent(event, input->LineNumber());
            // The event is const, so its frames are rewritten in a copy. Symbolizing comes first
            // so that the telling frame is chosen from the symbolized frames. Events that need
            // neither step were passed on above without copying.
            Event symbolized = event;
            symbolizer->Symbolize(symbolized.frames);
            MarkTellingFrame(symbolized.frames);
            signatures.OnEvent(symbolized, input->LineNumber());
        });
        decoder.FollowEveryStage(
            [&](const StageRecord& record) { signatures.OnStage(record, decoder.FirstTimeUs()); });
        std::string_view line;
        uint64_t counted = 0;
        size_t firstNotUnderstood = 0;
        for (size_t lines = 1; input->Next(line); ++lines) {
            decoder.Feed(line);
            // The decoder keeps only a running total, so the first bad line is caught as the total
            // leaves 0; a non-zero firstNotUnderstood then stops later lines from replacing it.
            if (firstNotUnderstood == 0 && decoder.LinesNotUnderstood() > 0)
                firstNotUnderstood = input->LineNumber();
            if (lines % kLinesPerCount == 0)
                counted = Count(*input, counted);
        }
        decoder.Finish();
        Count(*input, counted);
        LogReport report;
        report.read = input->Error().empty();
        report.understood = decoder.LinesNotUnderstood() == 0 && decoder.IncompleteStacks() == 0;
        // A log gets one note, for the first problem in this order, while the flags stay
        // independent: a read error after a line not understood clears both flags but notes only
        // the error.
        if (!report.read)
            report.note = path + ": reading stopped by an error (" + input->Error() + ")";
        else if (decoder.LinesNotUnderstood() > 0)
            report.note = path + ": " + std::to_string(decoder.LinesNotUnderstood()) +
                          " lines not understood, first at line " +
                          std::to_string(firstNotUnderstood);
        else if (decoder.IncompleteStacks() > 0)
            report.note = path + ": " + std::to_string(decoder.IncompleteStacks()) +
                          " dump(s) or sample(s) incomplete";
        return report;
    }

    // Adds what `input` has read since `counted` to the shared count.
    uint64_t Count(const LogInput& input, uint64_t counted) {
        // StoredBytesRead is a running total for this input, so only the growth is added: 5 MB now
        // after 3 MB before adds 2 MB. The caller must pass the returned value in next time, or
        // bytes would be counted twice.
        const uint64_t now = input.StoredBytesRead();
        mBytesDone += now - counted;
        return now;
    }

    void ShowProgress() WDC_EXCLUDES(mMutex) {
        TerminalProgress progress;
        MutexLock lock(mMutex);
        while (mDone < mLogs.paths.size()) {
            if (progress.Shown()) {
                // Copied while the lock is held, because thread safety analysis checks a lambda as
                // a separate function that does not hold mMutex. mBytesDone is atomic and needs no
                // copy.
                const size_t done = mDone;
                progress.Update([&] {
                    return "triage: " + std::to_string(done) + " of " +
                           std::to_string(mLogs.paths.size()) + " logs, " +
                           MegabytesOf(mBytesDone, mLogs.storedBytes) + " read";
                });
            }
            // Gives up the mutex while waiting, which lets workers merge. A finished log wakes it
            // early, and the timeout refreshes the byte count during long logs. The loop condition
            // is checked again after every wake-up, so a spurious one does no harm.
            mChanged.wait_for(lock.Unique(), kLookEvery);
        }
    }

    const Options& mOptions;
    const LogList& mLogs;
    std::atomic<size_t> mNext{0};
    std::atomic<uint64_t> mBytesDone{0};
    Mutex mMutex;
    std::condition_variable mChanged;
    SignatureTable mTable WDC_GUARDED_BY(mMutex);
    // Sized in the constructor and indexed like mLogs.paths, so notes print in the order of the
    // logs, not in the order they finished.
    std::vector<LogReport> mReports WDC_GUARDED_BY(mMutex);
    size_t mDone WDC_GUARDED_BY(mMutex) = 0;
};

std::string FrameText(const Signature& signature) {
    if (signature.function.empty() && signature.module.empty())
        return "no stack";
    std::string text =
        "at " + (signature.function.empty() ? "??" : signature.function) + " (" + signature.module;
    if (!signature.buildId.empty())
        text += ", build id " + signature.buildId;
    return text + ")";
}

void PrintText(const Triage& triage, size_t logs, FILE* out) {
    const auto rows = triage.Table().Rows();
    std::fprintf(out, "watchdogcdr triage: %zu log(s), %zu signature(s)\n\n", logs, rows.size());
    if (!rows.empty())
        std::fprintf(out, "  count   logs  procs  stage, outcome, telling frame\n");
    for (const auto& [signature, tally] : rows) {
        std::fprintf(out, "%7zu %6zu %6zu  %s  %s  %s\n", tally.count, tally.logs, tally.processes,
                     VisibleText(signature.stage).c_str(), TroubleText(signature.trouble),
                     VisibleText(FrameText(signature)).c_str());
        // The 23 blanks put this line under the stage column: widths 7, 6 and 6, two single spaces
        // between them and two after.
        std::fprintf(out, "%23sfirst %s, last %s; e.g. %s:%zu\n", "",
                     TimeText(tally.firstUs).c_str(), TimeText(tally.lastUs).c_str(),
                     VisibleText(tally.example.log).c_str(), tally.example.line);
    }
    for (const LogReport& report : triage.Reports()) {
        if (!report.note.empty())
            std::fprintf(out, "%s\n", VisibleText(report.note).c_str());
    }
}

// Prints one object per line, so the output can be read line by line; with no signatures nothing
// goes to `out`.
void PrintJson(const Triage& triage, FILE* out) {
    for (const auto& [signature, tally] : triage.Table().Rows()) {
        const std::string example = JsonObject()
                                        .AddString("log", tally.example.log)
                                        .AddInt("line", static_cast<int64_t>(tally.example.line))
                                        .Text();
        const std::string object = JsonObject()
                                       .AddString("stage", signature.stage)
                                       .AddString("outcome", TroubleToken(signature.trouble))
                                       .AddString("outcome_text", TroubleText(signature.trouble))
                                       .AddString("function", signature.function)
                                       .AddString("module", signature.module)
                                       .AddString("build_id", signature.buildId)
                                       .AddInt("count", static_cast<int64_t>(tally.count))
                                       .AddInt("logs", static_cast<int64_t>(tally.logs))
                                       .AddInt("processes", static_cast<int64_t>(tally.processes))
                                       .AddString("first", TimeText(tally.firstUs))
                                       .AddString("last", TimeText(tally.lastUs))
                                       .AddRaw("example", example)
                                       .Text();
        std::fprintf(out, "%s\n", object.c_str());
    }
    // Standard output holds signatures only; what went wrong goes beside it.
    for (const LogReport& report : triage.Reports()) {
        if (!report.note.empty())
            std::fprintf(stderr, "watchdogcdr: %s\n", VisibleText(report.note).c_str());
    }
}

}  // namespace

TriageOutcome TriageLogs(const Options& options, const LogList& logs, FILE* out) {
    Triage triage(options, logs);
    triage.Run();
    if (options.json)
        PrintJson(triage, out);
    else
        PrintText(triage, logs.paths.size(), out);
    std::fflush(out);
    TriageOutcome outcome;
    for (const LogReport& report : triage.Reports()) {
        // Each flag is a logical AND over all logs, so one bad log clears it for the whole run. A
        // log that could not be opened clears all three.
        outcome.opened = outcome.opened && report.opened;
        outcome.allRead = outcome.allRead && report.read;
        outcome.everythingUnderstood = outcome.everythingUnderstood && report.understood;
    }
    return outcome;
}

}  // namespace wdctool
