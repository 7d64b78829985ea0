/*
 * Turns log texts back into records that tests can query. ParseDumps and ParseSamples work as
 * small state machines: a begin line opens a record at the back of the result, later lines go into
 * that record, and an end line closes it. Apply spreads the lines of a dump over its threads by
 * tid, so lines of different threads may mix. Queries on a dump go through FramesOf, which
 * resolves a thread folded into another.
 */
#include "DumpParser.h"

namespace brindletest {
namespace {

// Adds one parsed line to the dump it belongs to.
void Apply(const brindle::DumpLine& line, Dump& dump) {
    if (line.thread) {
        // A repeated thread line is recorded here again but reuses the map entry: two lines for
        // tid 7 give two entries in `order` and one in `threads`.
        dump.order.push_back(line.thread->tid);
        DumpedThread& thread = dump.threads[line.thread->tid];
        thread.state = std::string(1, line.thread->state);
        thread.name = line.thread->name;
        thread.focus = line.thread->focus;
        thread.live = line.thread->live;
        if (line.thread->gap)
            thread.gap = brindle::GapText(*line.thread->gap);
    } else if (line.kernelFrame) {
        // operator[] creates a missing record, so a frame line with no thread line before it still
        // leaves an entry, with empty name and state.
        dump.threads[line.kernelFrame->tid].kernelFrames.push_back(line.kernelFrame->function);
    } else if (line.frame) {
        dump.threads[line.frame->tid].frames.push_back(line.frame->frame);
    } else if (line.same) {
        dump.threads[line.same->tid].sameAs = line.same->as;
    } else if (line.skipped) {
        dump.threads[line.skipped->tid].skipped = brindle::ReasonText(line.skipped->reason);
    } else if (line.end) {
        // An end line with another timer's id leaves `ended` false, and ParseDumps then keeps the
        // dump open.
        dump.ended = line.end->timerId == dump.timerId;
        dump.unwound = line.end->unwound;
        dump.skipped = line.end->skipped;
        dump.elapsedMs = line.end->ms;
        dump.holdUs = line.end->holdUs;
        dump.partial = line.end->partial;
        dump.listErrno = line.end->listErrno;
    }
}

bool AnyFrameIn(const std::vector<brindle::Frame>& frames, const std::string& functionPart) {
    for (const brindle::Frame& frame : frames) {
        // An empty functionPart is found at position 0, so it matches as soon as there is one
        // frame.
        if (frame.function.find(functionPart) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

const std::vector<brindle::Frame>& Dump::FramesOf(pid_t tid) const {
    // Static because the caller gets a reference that has to outlive this call.
    static const std::vector<brindle::Frame> kNone;
    auto found = threads.find(tid);
    if (found == threads.end())
        return kNone;
    // If thread 12 has sameAs 10, the frames of 10 are returned. A thread that names itself gets
    // its own frames instead of recursing.
    if (found->second.sameAs != 0 && found->second.sameAs != tid)
        return FramesOf(found->second.sameAs);
    return found->second.frames;
}

bool Dump::AnyFrameOf(pid_t tid, const std::string& functionPart) const {
    return AnyFrameIn(FramesOf(tid), functionPart);
}

bool Sample::AnyFrameOf(const std::string& functionPart) const {
    return AnyFrameIn(frames, functionPart);
}

std::string Dump::Describe(pid_t tid) const {
    auto found = threads.find(tid);
    if (found == threads.end())
        return "thread " + std::to_string(tid) + " not in the dump";
    std::string text = "thread " + std::to_string(tid) + " " + found->second.name +
                       (found->second.skipped.empty() ? "" : " skipped " + found->second.skipped) +
                       "\n";
    for (const brindle::Frame& frame : FramesOf(tid))
        text += "  " + frame.module + " " + frame.function + "+" + std::to_string(frame.offset) +
                " pc " + std::to_string(frame.relativePc) + "\n";
    return text;
}

std::vector<Dump> ParseDumps(const std::vector<std::string>& texts) {
    std::vector<Dump> dumps;
    bool inside = false;
    for (const std::string& text : texts) {
        if (text.rfind("dump ", 0) != 0)
            continue;
        const std::optional<brindle::DumpLine> line = brindle::ParseDumpLine(text);
        // A begin line opens a new dump even while another is open; the earlier one stays in the
        // result with `ended` false.
        if (line && line->begin) {
            dumps.push_back(Dump{});
            dumps.back().timerId = line->begin->timerId;
            dumps.back().threadCount = line->begin->threads;
            dumps.back().timerName = line->begin->timerName;
            dumps.back().process = line->begin->process;
            inside = true;
        } else if (inside) {
            if (line) {
                Apply(*line, dumps.back());
            } else {
                dumps.back().malformed.push_back(text);
            }
            // Once the dump has ended, further dump lines are dropped until the next begin line,
            // malformed ones too.
            inside = !dumps.back().ended;
        }
    }
    return dumps;
}

// Samples are taken one at a time, so their lines never interleave; other
// lines of the service may come between them.
std::vector<Sample> ParseSamples(const std::vector<std::string>& texts) {
    std::vector<Sample> samples;
    bool inside = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].rfind("sample ", 0) != 0)
            continue;
        const std::optional<brindle::SampleLine> line = brindle::ParseSampleLine(texts[i]);
        if (line && (line->begin || line->skipped)) {
            Sample sample;
            sample.tid = line->begin ? line->begin->tid : line->skipped->tid;
            sample.label = line->begin ? line->begin->label : line->skipped->label;
            sample.live = line->begin && line->begin->live;
            if (line->skipped)
                sample.skipped = brindle::ReasonText(line->skipped->reason);
            sample.firstLine = sample.lastLine = i;
            sample.wellFormed = !inside;  // the one before it ended
            samples.push_back(std::move(sample));
            // A skipped sample is complete in one line, so no end line is awaited and its `ended`
            // stays false.
            inside = line->begin.has_value();
            continue;
        }
        if (!inside) {
            continue;
        }
        Sample& sample = samples.back();
        sample.lastLine = i;
        // The index has to equal the number of frames held: after 0 and 1 only 2 fits, and a 3 is
        // not stored and clears wellFormed.
        if (line && line->frame && line->frame->tid == sample.tid &&
            line->frame->index == sample.frames.size()) {
            sample.frames.push_back(line->frame->frame);
        } else if (line && line->end && line->end->tid == sample.tid) {
            // The sample closes even when the counts differ: with 2 frames held and 3 announced,
            // `ended` and wellFormed both become false.
            sample.ended = line->end->frames == sample.frames.size();
            sample.wellFormed = sample.wellFormed && sample.ended;
            inside = false;
        } else {
            sample.wellFormed = false;
        }
    }
    return samples;
}

}  // namespace brindletest
