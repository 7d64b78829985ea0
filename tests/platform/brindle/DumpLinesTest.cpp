// The dump's lines read back by the one parser: every kind, with hostile
// names, and what the parser refuses.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/brindle/lines/DumpLines.h"

namespace {

using namespace brindle;

using namespace std::string_literals;
// The s suffix keeps the whole literal, with its embedded NUL and the word tail after it; built
// from a plain char pointer the string would stop at the NUL. Inside are a space, a percent,
// control bytes, a byte above 0x7f and a piece that looks like a name= field. The space after \xff
// matters too, because a hex escape takes every hex digit that follows and would swallow the e of
// end.
const std::string kHostile = "a b%\n\t\x7f=name=x\x01 \xff end\0tail"s;

TEST(DumpLinesTest, EveryLineReadsBackAsItWasWritten) {
    const DumpBegin begin{41, 7, 1000, "/vendor/bin/cam era%", kHostile};
    auto parsed = ParseDumpLine(FormatLine(begin));
    // The parse result holds one optional member per kind of line, so success means both that the
    // line was read and that it was read as the right kind. ASSERT stops the test here, since the
    // checks below dereference the member.
    ASSERT_TRUE(parsed && parsed->begin) << FormatLine(begin);
    EXPECT_EQ(parsed->begin->pid, 41);
    EXPECT_EQ(parsed->begin->timerId, 7);
    EXPECT_EQ(parsed->begin->threads, 1000u);
    EXPECT_EQ(parsed->begin->process, begin.process);
    EXPECT_EQ(parsed->begin->timerName, kHostile);

    struct Marks {
        bool focus;
        bool live;
        std::optional<StackGap> gap;
        NoteList notes;
    };
    // Notes are written as key:value pairs joined by commas, so the second key holds both
    // separators as well as a space and a percent. The last pair checks that an empty key with an
    // empty value is still kept as a note.
    const NoteList hostileNotes = {{"camera", "0"}, {"a b,c:d%", kHostile}, {"", ""}};
    // Focus and live each appear set without the other, so a writer or parser that mixed up the
    // two flags would fail here.
    const Marks marks[] = {{false, false, std::nullopt, {}},
                           {true, false, std::nullopt, {{"camera", "0"}, {"request", "42"}}},
                           {false, true, std::nullopt, {}},
                           {true, true, StackGap::kReadRefused, hostileNotes},
                           {false, false, StackGap::kStackUnmapped, {}}};
    for (const Marks& mark : marks) {
        const DumpThread thread{42, 'S', mark.focus, kHostile, mark.live, mark.gap, mark.notes};
        parsed = ParseDumpLine(FormatLine(thread));
        ASSERT_TRUE(parsed && parsed->thread) << FormatLine(thread);
        EXPECT_EQ(parsed->thread->tid, 42);
        EXPECT_EQ(parsed->thread->state, 'S');
        EXPECT_EQ(parsed->thread->focus, mark.focus);
        EXPECT_EQ(parsed->thread->live, mark.live);
        EXPECT_EQ(parsed->thread->gap, mark.gap);
        EXPECT_EQ(parsed->thread->name, kHostile);
        EXPECT_EQ(parsed->thread->notes, mark.notes);
        // A thread without notes must leave the notes= field out altogether, not write it with
        // nothing after it.
        EXPECT_EQ(FormatLine(thread).find(" notes="),
                  mark.notes.empty() ? std::string::npos : FormatLine(thread).find(" notes="));

        // The same marks go through the sample's opening line, which carries live and gap but
        // neither focus nor notes.
        const SampleBegin sample{7, kHostile, mark.live, mark.gap};
        const auto sampled = ParseSampleLine(FormatLine(sample));
        ASSERT_TRUE(sampled && sampled->begin) << FormatLine(sample);
        EXPECT_EQ(sampled->begin->live, mark.live);
        EXPECT_EQ(sampled->begin->gap, mark.gap);
        EXPECT_EQ(sampled->begin->label, kHostile);
    }
    // The line as it was before the marks were added still reads.
    parsed = ParseDumpLine("dump thread tid=9 state=D focus=1 name=cam");
    ASSERT_TRUE(parsed && parsed->thread);
    EXPECT_FALSE(parsed->thread->live);
    EXPECT_FALSE(parsed->thread->gap);
    EXPECT_TRUE(parsed->thread->notes.empty());
    // Written by hand to pin the notes syntax itself, which a round trip could not do. It also
    // leaves focus out, so that field is optional for the parser.
    const auto noted =
        ParseDumpLine("dump thread tid=9 state=S notes=camera:0,request:42 name=cam");
    ASSERT_TRUE(noted && noted->thread);
    EXPECT_EQ(noted->thread->notes, (NoteList{{"camera", "0"}, {"request", "42"}}));
    EXPECT_EQ(noted->thread->name, "cam");
    // One malformed note refuses the whole line; it isn't dropped with the rest kept.
    EXPECT_FALSE(ParseDumpLine("dump thread tid=9 state=S notes=nocolon name=cam"));

    // For a kernel frame the offset and size are part of the function text and come back inside
    // it, unlike a Frame, which keeps its offset in a field of its own.
    const DumpKernelFrame kernel{42, 3, "wait_for_vfork_done+0x2c/0x50 " + kHostile};
    parsed = ParseDumpLine(FormatLine(kernel));
    ASSERT_TRUE(parsed && parsed->kernelFrame) << FormatLine(kernel);
    EXPECT_EQ(parsed->kernelFrame->tid, 42);
    EXPECT_EQ(parsed->kernelFrame->index, 3u);
    EXPECT_EQ(parsed->kernelFrame->function, kernel.function);

    // The pc uses all 64 bits, so a signed or narrower conversion would show. The function name
    // itself ends in +0x9 while the offset is 0xa: the parser must take only the last +0xa as the
    // offset and leave +0x9 in the name.
    const Frame frame{0xffffffffffffffff, 0x1234, "/data/my lib%.so", "0badc0de",
                      kHostile + "+0x9",  0xa};
    Frame changed = frame;
    changed.moduleChanged = true;
    Frame refused = frame;
    refused.readRefused = true;
    Frame both = changed;
    both.readRefused = true;
    // The four frames cover each combination of the two marks, and each is written under both
    // prefixes because dump and sample frames share one formatter and one parser.
    for (const Frame& written : {frame, changed, refused, both})
        for (const char* prefix : {"dump frame", "sample frame"}) {
            const std::string text = FormatFrameLine(prefix, DumpFrame{43, 63, written});
            const std::optional<DumpFrame> read = ParseFrameLine(prefix, text);
            ASSERT_TRUE(read) << text;
            EXPECT_EQ(read->tid, 43);
            EXPECT_EQ(read->index, 63u);
            // The copies differ from frame only in their two marks, so the other fields are
            // compared with frame and the marks with written.
            EXPECT_EQ(read->frame.pc, frame.pc);
            EXPECT_EQ(read->frame.relativePc, frame.relativePc);
            EXPECT_EQ(read->frame.module, frame.module);
            EXPECT_EQ(read->frame.buildId, frame.buildId);
            EXPECT_EQ(read->frame.function, frame.function);
            EXPECT_EQ(read->frame.offset, frame.offset);
            EXPECT_EQ(read->frame.moduleChanged, written.moduleChanged) << text;
            EXPECT_EQ(read->frame.readRefused, written.readRefused) << text;
        }
    // A frame with nothing known but its addresses must come back with empty strings, not with
    // whatever placeholder the text shows.
    const Frame unknown{1, 2, "", "", "", 0};
    const auto read = ParseDumpLine(FormatLine(DumpFrame{44, 0, unknown}));
    ASSERT_TRUE(read && read->frame);
    EXPECT_EQ(read->frame->frame.module, "");
    EXPECT_EQ(read->frame->frame.function, "");
    EXPECT_EQ(read->frame->frame.buildId, "");

    parsed = ParseDumpLine(FormatLine(DumpSame{45, 44}));
    ASSERT_TRUE(parsed && parsed->same);
    EXPECT_EQ(parsed->same->as, 44);
    // Each reason needs its own word in the text. If two shared one, the parser could return only
    // one of them and the other would fail here.
    for (const SkipReason reason :
         {SkipReason::kBlocksSignal, SkipReason::kInSignalWait, SkipReason::kZombie,
          SkipReason::kNoAnswer, SkipReason::kGone, SkipReason::kSignalUnavailable,
          SkipReason::kNoFrames, SkipReason::kNoThread, SkipReason::kStopped,
          SkipReason::kUninterruptible}) {
        parsed = ParseDumpLine(FormatLine(DumpSkipped{46, reason}));
        ASSERT_TRUE(parsed && parsed->skipped) << ReasonText(reason);
        EXPECT_EQ(parsed->skipped->reason, reason);
    }
    struct EndCase {
        size_t partial;
        int listErrno;
    };
    // The two optional fields at the end of the line are tried absent, each alone, and together,
    // where zero means the field was not written.
    for (const EndCase& c : {EndCase{0, 0}, EndCase{3, 0}, EndCase{0, 24}, EndCase{1, 2}}) {
        const DumpEnd end{41, 7, 1000, 990, 10, 87, 412, c.partial, c.listErrno};
        parsed = ParseDumpLine(FormatLine(end));
        ASSERT_TRUE(parsed && parsed->end) << FormatLine(end);
        EXPECT_EQ(parsed->end->unwound, 990u);
        EXPECT_EQ(parsed->end->skipped, 10u);
        EXPECT_EQ(parsed->end->ms, 87);
        EXPECT_EQ(parsed->end->holdUs, 412);
        EXPECT_EQ(parsed->end->partial, c.partial);
        EXPECT_EQ(parsed->end->listErrno, c.listErrno);
    }
    // Without the new fields the line is as it always was.
    EXPECT_EQ(FormatLine(DumpEnd{1, 2, 3, 3, 0, 4, 5, 0, 0}),
              "dump end pid=1 id=2 threads=3 unwound=3 skipped=0 ms=4 hold_us=5");
}

TEST(DumpLinesTest, LinesThatAreNotQuiteDumpLinesAreRefused) {
    // Apart from the first two, these are near misses of valid lines, so a new entry should break
    // just one rule or it proves little. Among the rules: a pid must not be negative or overflow,
    // addresses have a fixed width, a named function needs its offset, and nothing may follow the
    // last field. Values the writer leaves out, such as partial=0, are refused when spelled out,
    // and reason=list-failed must come with a nonzero errno.
    const char* const refused[] = {
        "",
        "dump",
        "dump begin pid=1 id=2 threads=3 name=x",  // no process
        "dump begin pid=-1 id=2 threads=3 process=p name=x",
        "dump begin pid=99999999999999999999999 id=2 threads=3 process=p name=x",
        "dump thread tid=1 state=SS name=x",
        "dump thread tid= state=S name=x",
        "dump frame tid=1 index=0 pc=0x1 rel_pc=0x0000000000000000 module=m build_id= "
        "function=??",
        "dump frame tid=1 index=0 pc=0x00000000000000zz rel_pc=0x0000000000000000 module=m "
        "build_id= function=??",
        "dump frame tid=1 index=0 pc=0x0000000000000001 rel_pc=0x0000000000000000 module=m "
        "build_id=XYZ function=??",
        "dump frame tid=1 index=0 pc=0x0000000000000001 rel_pc=0x0000000000000000 module=m "
        "build_id= function=f",
        "dump frame tid=1 index=0 pc=0x0000000000000001 rel_pc=0x0000000000000000 module=m "
        "build_id= module_changed=2 function=??",
        "dump frame tid=1 index=0 pc=0x0000000000000001 rel_pc=0x0000000000000000 module=m "
        "build_id= reason=tired function=??",
        "dump same tid=1 as=",
        "dump skipped tid=1 reason=tired",
        "dump skipped tid=1 reason=gone extra",
        "dump end pid=1 id=2 threads=3 unwound=3 skipped=0 ms=1",  // no hold
        "dump end pid=1 id=2 threads=3 unwound=3 skipped=0 ms=1 hold_us=2 more=1",
        "dump end pid=1 id=2 threads=0 unwound=0 skipped=0 ms=1 hold_us=0 reason=list-failed",
        "dump end pid=1 id=2 threads=0 unwound=0 skipped=0 ms=1 hold_us=0 reason=tired errno=2",
        "dump end pid=1 id=2 threads=0 unwound=0 skipped=0 ms=1 hold_us=0 reason=list-failed "
        "errno=0",
        "dump end pid=1 id=2 threads=3 unwound=3 skipped=0 ms=1 hold_us=2 partial=0",
        "dump thread tid=1 state=S reason=tired name=x",
        "dump thread tid=1 state=S live=2 name=x",
        "dump kernel tid=1 index=0 function=",
        "dump ended pid=1",
    };
    for (const char* text : refused)
        EXPECT_FALSE(ParseDumpLine(text)) << text;
}

TEST(DumpLinesTest, EscapingIsUndoneExactlyAndLeavesStrayPercentsAlone) {
    for (const std::string& text : {std::string(""), std::string("%"), std::string("%4"),
                                    std::string("%zz"), std::string("100%% sure"), kHostile}) {
        // With true, spaces are escaped as well, as needed for a field that others follow; with
        // false they stay, as in a name that runs to the end of the line. Undoing must be a single
        // pass: the text %4 is written as %254, and the decoded percent must not be joined with
        // the 4 again.
        EXPECT_EQ(UnescapeText(EscapeText(text, true)), text);
        EXPECT_EQ(UnescapeText(EscapeText(text, false)), text);
    }
    // Here the text was never escaped. A percent without two hex digits after it is kept as it
    // stands.
    EXPECT_EQ(UnescapeText("%4"), "%4");
    EXPECT_EQ(EscapeText("a b", true), "a%20b");
    EXPECT_EQ(EscapeText("a b", false), "a b");
}

// The dump writes every line into one buffer it keeps: a line appended there
// is the line a caller without a buffer gets, after what the buffer held,
// to the byte.
TEST(DumpLinesTest, ALineAppendedToABufferIsTheLineItself) {
    Frame frame{0xffffffffffffffff, 0x1234, "/data/my lib%.so", "0badc0de", "f b%\n", 0xa};
    frame.moduleChanged = true;
    frame.readRefused = true;
    DumpThread thread;
    thread.tid = 9;
    thread.state = 'D';
    thread.focus = true;
    thread.live = true;
    thread.gap = StackGap::kReadRefused;
    thread.name = "cam 0";
    // The values are all different, so two swapped fields would show in the expected text. They
    // need not add up, because the formatter prints what it is given.
    DumpEnd end{1, 2, 3, 4, 5, 6, 7};
    end.partial = 8;
    end.listErrno = 24;
    // Each case holds the line returned as a string, a call that appends the same line to a
    // buffer, and the literal text both must match.
    struct Case {
        std::string standalone;
        std::function<void(std::string&)> append;
        const char* expected;
    };
    // The lambdas capture thread, frame and end by reference and run only in the loop below, while
    // the standalone strings are made right here. Changing one of those objects in between would
    // make the two disagree.
    const Case cases[] = {
        {FormatLine(thread), [&](std::string& out) { FormatLine(thread, out); },
         "dump thread tid=9 state=D focus=1 live=1 reason=read-refused name=cam 0"},
        {FormatLine(DumpFrame{43, 63, frame}),
         [&](std::string& out) {
             FormatLine(DumpFrame{43, 63, frame}, out);
         },
         "dump frame tid=43 index=63 pc=0xffffffffffffffff rel_pc=0x0000000000001234 "
         "module=/data/my%20lib%25.so build_id=0badc0de module_changed=1 reason=read-refused "
         "function=f b%25%0A+0xa"},
        {FormatLine(end), [&](std::string& out) { FormatLine(end, out); },
         "dump end pid=1 id=2 threads=3 unwound=4 skipped=5 ms=6 hold_us=7 partial=8 "
         "reason=list-failed errno=24"},
        {FormatLine(DumpSame{5, 6}),
         [](std::string& out) {
             FormatLine(DumpSame{5, 6}, out);
         },
         "dump same tid=5 as=6"},
        {FormatLine(SampleSkipped{5, SkipReason::kNoAnswer, "x%"}),
         [](std::string& out) {
             FormatLine(SampleSkipped{5, SkipReason::kNoAnswer, "x%"}, out);
         },
         "sample skipped tid=5 reason=no-answer label=x%25"},
    };
    for (const Case& c : cases) {
        // The literal text catches a format change made in writer and parser alike, which the
        // round trips would let through.
        EXPECT_EQ(c.standalone, c.expected);
        std::string buffer = "earlier line|";
        c.append(buffer);
        // The earlier text must survive, and nothing such as a newline may be added before or
        // after the appended line.
        EXPECT_EQ(buffer, "earlier line|" + c.standalone);
    }
}

}  // namespace

namespace {

using namespace brindle;

TEST(DumpLinesTest, SampleLinesReadBackAsTheyWereWritten) {
    const SampleBegin begin{7, kHostile, false, std::nullopt};
    auto parsed = ParseSampleLine(FormatLine(begin));
    ASSERT_TRUE(parsed && parsed->begin);
    EXPECT_EQ(parsed->begin->tid, 7);
    EXPECT_EQ(parsed->begin->label, kHostile);

    const Frame frame{0x10, 0x1, "/lib/x.so", "ab", "Stuck()", 0x4};
    // A sample frame reuses the DumpFrame struct and differs from a dump frame in its prefix
    // alone. The name comes back without the +0x4 that was written after it.
    parsed = ParseSampleLine(FormatFrameLine("sample frame", DumpFrame{7, 0, frame}));
    ASSERT_TRUE(parsed && parsed->frame);
    EXPECT_EQ(parsed->frame->frame.function, "Stuck()");

    parsed = ParseSampleLine(FormatLine(SampleEnd{7, 12, 345}));
    ASSERT_TRUE(parsed && parsed->end);
    EXPECT_EQ(parsed->end->frames, 12u);
    EXPECT_EQ(parsed->end->us, 345);

    for (const SkipReason reason : {SkipReason::kNoThread, SkipReason::kGone}) {
        parsed = ParseSampleLine(FormatLine(SampleSkipped{0, reason, kHostile}));
        ASSERT_TRUE(parsed && parsed->skipped);
        EXPECT_EQ(parsed->skipped->reason, reason);
        EXPECT_EQ(parsed->skipped->label, kHostile);
    }
    // A dump line is no sample line, and the other way round.
    EXPECT_FALSE(ParseSampleLine(FormatLine(DumpFrame{7, 0, frame})));
    // Both checks use the same frame, so the prefix is all that can make either parser refuse.
    EXPECT_FALSE(ParseDumpLine(FormatFrameLine("sample frame", DumpFrame{7, 0, frame})));
}

}  // namespace
