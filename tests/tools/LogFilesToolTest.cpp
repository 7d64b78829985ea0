// The tool run as a user runs it over the files logs come in: gzip'd logs,
// a device's bug report, directories of logs, standard input, files that are
// no log, filters that match nothing; and triage of many logs at once. The
// inputs are made by inputs/make_inputs.py from the hand-written log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScratchDirectory.h"
#include "ToolProcess.h"

namespace tooltest {
namespace {

// These paths come from macros, so they are fixed when the test is compiled.
const std::string kTool = WATCHDOGCDR_TOOL;
const std::string kHeronLog = WATCHDOGCDR_HERON_LOG;

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// is found twice in "aaa". The fragment must not be empty.
size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// Splits at newlines and drops them. Text after the last newline is a line of its own, but a final
// newline adds no empty one: "a\nb" and "a\nb\n" both give two lines, and empty text gives none.
// Blank lines in between are kept, so indexes into the result match the printed lines.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each test gets its own scratch directory, filled by the script before the test body runs, so a
// test may add files without disturbing another. If the script fails, the fatal assertion in SetUp
// keeps the body from running on half-made inputs.
class LogFilesToolTest : public testing::Test {
  protected:
    void SetUp() override {
        const ToolRun made =
            RunProgram("/usr/bin/env", {"python3", WATCHDOGCDR_INPUTS_SCRIPT, kHeronLog, mDir});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string PathOf(const std::string& name) const { return mDir + "/" + name; }
    // The tool with `shellInput` as its standard input ("< file").
    ToolRun RunFromShell(const std::string& arguments, const std::string& shellInput) const {
        // The shell splits the arguments at spaces, as they stand outside quotes. The tool's path
        // and the input's are in single quotes, so they may contain spaces but no single quote.
        return RunProgram("/bin/sh",
                          {"-c", "'" + kTool + "' " + arguments + " < '" + shellInput + "'"});
    }

    // Must stay declared before mDir: members are initialised in the order of declaration, and
    // mDir takes its value from this one.
    const testsupport::ScratchDirectory mScratch{"logfiles"};
    const std::string mDir = mScratch.path().string();
};

// The hand-written log has a line cut short (status 1), at line 38; a bug
// report's text has 9 lines before it.
TEST_F(LogFilesToolTest, DecodeReadsTheLogInsideEveryContainer) {
    // The five runs happen while this array is built, before the first check. Standard input is
    // asked for in both ways, by "-" and by naming no log at all, and its container must be
    // recognised from the content, since there is no file name to go by.
    const struct {
        std::string name;
        ToolRun run;
        size_t notUnderstoodAt;
    } cases[] = {
        {"gzip", RunProgram(kTool, {"decode", PathOf("log.txt.gz")}), 38},
        {"bug report zip", RunProgram(kTool, {"decode", PathOf("bugreport.zip")}), 47},
        {"bug report text", RunProgram(kTool, {"decode", PathOf("bugreport-plain.txt")}), 47},
        {"gzip on stdin", RunFromShell("decode -", PathOf("log.txt.gz")), 38},
        {"zip on stdin", RunFromShell("decode", PathOf("bugreport.zip")), 47},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& out = c.run.out;
        EXPECT_EQ(c.run.status, 1) << out << c.run.err;
        EXPECT_TRUE(Has(out, "TIMED OUT  Plugin:Heron-4101")) << out;
        EXPECT_TRUE(Has(out, "=> #03 heron::Decoder::WaitForSlice(int)")) << out;
        EXPECT_TRUE(Has(out, "JANK       BannerSerialize")) << out;
        EXPECT_TRUE(
            Has(out, "lines not understood, first at line " + std::to_string(c.notUnderstoodAt)))
            << out;
        // Quoted by the report's other sections: not the log.
        EXPECT_FALSE(Has(out, "Decoy")) << out;
    }
}

// A directory is searched down into its subdirectories. Files in it that are no log are named on
// standard error with the reason and do not stop the command, unlike the same files given by name,
// which end it with status 2.
TEST_F(LogFilesToolTest, DecodeOfADirectoryReportsEachLogAndPassesOverTheRest) {
    const ToolRun run = RunProgram(kTool, {"decode", PathOf("logs"), "--no-symbolize"});
    EXPECT_EQ(run.status, 1) << run.err;  // the line cut short, in both logs
    const std::vector<std::string> titles = {
        "watchdogcdr decode " + PathOf("logs/a-threadtime.txt"),
        "watchdogcdr decode " + PathOf("logs/older/b-threadtime.txt.gz")};
    const size_t first = run.out.find(titles[0]), second = run.out.find(titles[1]);
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_LT(first, second);
    // One stack for each of the two logs: a log that was decoded twice, or whose stack was lost,
    // changes the count.
    EXPECT_EQ(CountOf(run.out, "Stack of hung thread plugin (tid 4101)"), 2u) << run.out;
    EXPECT_TRUE(Has(run.err, "passed over " + PathOf("logs/empty.txt") + ": is empty"));
    EXPECT_TRUE(Has(run.err, "passed over " + PathOf("logs/libheron.so") + ": is an ELF file"));
    // The hidden file is left out silently, without even a "passed over" message.
    EXPECT_FALSE(Has(run.out + run.err, ".hidden")) << run.err;
    EXPECT_FALSE(Has(run.out, "Decoy"));
}

TEST_F(LogFilesToolTest, WhatIsNoLogStopsTheCommandSayingWhatItIs) {
    std::filesystem::create_directories(PathOf("junk"));
    // The length has to be given: without it the string would end at its leading NUL, and the file
    // would be empty instead of binary.
    WriteFile(PathOf("junk/notes.bin"), std::string("\0\1\2", 3));
    // The only file lies one level down and is empty, so the search has to go through the
    // subdirectory before it can say that there is no log.
    std::filesystem::create_directories(PathOf("nothing/sub"));
    WriteFile(PathOf("nothing/sub/empty.log"), "");
    // Covers two kinds of refusal: inputs that are no log, and options that do not fit the command
    // or the number of logs. The messages are matched as fragments, so some entries give just the
    // beginning of what the tool prints.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"decode", PathOf("logs/empty.txt")}, PathOf("logs/empty.txt") + ": is empty"},
        {{"decode", kTool}, kTool + ": is an ELF file (a program or a library), not a log"},
        {{"decode", PathOf("gzipped-elf.gz")},
         PathOf("gzipped-elf.gz") + ": is gzip data of an ELF file (a program or a library)"},
        {{"decode", PathOf("nobugreport.zip")},
         PathOf("nobugreport.zip") + ": is a zip archive that holds no bugreport-*.txt"},
        // Refused before anything is decoded, the good log before it too.
        {{"decode", kHeronLog, PathOf("junk/notes.bin")},
         PathOf("junk/notes.bin") + ": is binary data, not a log"},
        {{"decode", PathOf("nothing")}, PathOf("nothing") + ": no log in this directory"},
        {{"triage", PathOf("logs"), PathOf("logs/libheron.so")},
         PathOf("logs/libheron.so") + ": is an ELF file"},
        {{"decode", kHeronLog, PathOf("log.txt.gz"), "--trace", PathOf("t.json")},
         "--trace writes the trace of one log; 2 logs given"},
        {{"triage"}, "triage needs at least one log"},
        {{"triage", kHeronLog, "--trace", PathOf("t.json")},
         "--trace is an option of demo, run and decode"},
        {{"triage", kHeronLog, "--pid", "4100"}, "--pid and --stage are options of decode"},
        {{"triage", kHeronLog, "--jobs", "0"}, "--jobs '0' is not a number of jobs"},
        {{"decode", kHeronLog, "--jobs", "2"}, "--jobs is an option of triage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunProgram(kTool, c.args);
        EXPECT_EQ(run.status, 2);
        // With the program's name in front, the message has to start right after it and not merely
        // occur somewhere in the output.
        EXPECT_TRUE(Has(run.err, "watchdogcdr: " + c.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Standard input can be read only once: it is judged as it is read.
    const ToolRun empty = RunProgram(kTool, {"decode", "-"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(Has(empty.err, "watchdogcdr: standard input: is empty")) << empty.err;
}

TEST_F(LogFilesToolTest, AFilterThatMatchesNothingSaysWhatTheLogHolds) {
    // The last case matches the process but not the stage, so the answer names the stages of that
    // process instead of listing processes.
    const struct {
        std::vector<std::string> filter;
        std::string said;
    } cases[] = {
        {{"--pid", "9999"},
         "--pid 9999 matches nothing in " + kHeronLog +
             "; its library lines come from process(es) 4100"},
        {{"--stage", "Nope"},
         "--stage Nope matches nothing in " + kHeronLog +
             "; its library lines come from process(es) 4100; it holds stage(s) "
             "BannerSerialize, Plugin:Heron"},
        {{"--pid", "4100", "--stage", "Nope"}, "that process holds stage(s) BannerSerialize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {"decode", kHeronLog};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const ToolRun run = RunProgram(kTool, args);
        // This log gives status 1 without a filter too, because of its line cut short, so it is
        // the text checked below that shows the filter was reported.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.out, c.said)) << run.out;
        EXPECT_FALSE(Has(run.out, "no stage of the library")) << run.out;
    }
    const ToolRun matched = RunProgram(kTool, {"decode", kHeronLog, "--stage", "Plugin:Heron"});
    EXPECT_FALSE(Has(matched.out, "matches nothing")) << matched.out;
}

// Every copy of the log is a log of its own: its signatures count once per
// copy, whatever container it came in.
TEST_F(LogFilesToolTest, TriageCountsEachSignatureOncePerLog) {
    // Four arguments but five logs: the plain file, the gzip, the zip, and the two logs inside the
    // directory. That is where the fives below come from.
    const std::vector<std::string> logs = {kHeronLog, PathOf("log.txt.gz"), PathOf("bugreport.zip"),
                                           PathOf("logs")};
    std::vector<std::string> args = {"triage", "--json"};
    args.insert(args.end(), logs.begin(), logs.end());
    const ToolRun run = RunProgram(kTool, args);
    EXPECT_EQ(run.status, 1) << run.err;  // the line cut short, in each
    const std::vector<std::string> rows = LinesOf(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    const std::string* hung = nullptr;
    for (const std::string& row : rows) {
        // The copies all come from process 4100, yet five processes are expected: the same pid in
        // two logs counts as two processes.
        EXPECT_TRUE(Has(row, "\"count\":5,\"logs\":5,\"processes\":5")) << row;
        if (Has(row, "\"stage\":\"Plugin:Heron\""))
            hung = &row;
    }
    // Stops here if no row has the stage, since the checks below dereference the pointer.
    ASSERT_NE(hung, nullptr) << run.out;
    EXPECT_TRUE(Has(*hung, "\"outcome\":\"timed_out\"")) << *hung;
    EXPECT_TRUE(Has(*hung,
                    "\"function\":\"heron::Decoder::WaitForSlice(int)\",\"module\":"
                    "\"libheron.so\",\"build_id\":\"0a1b2c3d4e5f60718293a4b5c6d7e8f9\""))
        << *hung;
    // The copies carry the same time, so the first and last sightings are equal.
    EXPECT_TRUE(Has(*hung, "\"first\":\"12-23 22:50:29.900\",\"last\":\"12-23 22:50:29.900\""))
        << *hung;
    // The example is in the first log named, at the line where the dump ended.
    EXPECT_TRUE(Has(*hung, "\"example\":{\"log\":\"" + kHeronLog + "\",\"line\":27}")) << *hung;
    EXPECT_EQ(CountOf(run.err, "lines not understood"), 5u) << run.err;
}

TEST_F(LogFilesToolTest, TriageListsTheMostFrequentFirstTheSameOnOneCoreAsOnAll) {
    // The log's jank three times over, in a log of its own.
    const ToolRun made =
        RunProgram("/bin/sh", {"-c", "for i in 1 2 3; do sed -n '31,37p' '" + kHeronLog +
                                         "'; done > '" + PathOf("janks.txt") + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The jank occurs once in the hand-written log, three times in janks.txt and once in the gzip:
    // 5 times in 3 logs. The hang is in the first and the last only, so 2 times in 2 logs, and
    // must be listed second.
    const std::vector<std::string> args = {"triage", kHeronLog, PathOf("janks.txt"),
                                           PathOf("log.txt.gz")};
    const ToolRun all = RunProgram(kTool, args);
    std::vector<std::string> oneCore = args;
    oneCore.insert(oneCore.end(), {"--jobs", "1"});
    const ToolRun one = RunProgram(kTool, oneCore);
    // Compares the whole output, so neither the order of the rows nor the chosen example may
    // depend on which log was finished first.
    EXPECT_EQ(all.out, one.out);
    const std::vector<std::string> lines = LinesOf(all.out);
    ASSERT_GE(lines.size(), 7u) << all.out;
    EXPECT_TRUE(Has(lines[0], "3 log(s), 2 signature(s)")) << all.out;
    EXPECT_TRUE(Has(lines[3], "      5      3      3  BannerSerialize  jank  no stack")) << all.out;
    EXPECT_TRUE(Has(lines[5],
                    "      2      2      2  Plugin:Heron  timed out  at "
                    "heron::Decoder::WaitForSlice(int) (libheron.so, build id "
                    "0a1b2c3d4e5f60718293a4b5c6d7e8f9)"))
        << all.out;
    EXPECT_TRUE(Has(lines[6],
                    "first 12-23 22:50:29.900, last 12-23 22:50:29.900; e.g. " + kHeronLog + ":27"))
        << all.out;
}

TEST_F(LogFilesToolTest, ALogCutShortIsReadAsFarAsItGoesAndSaidSo) {
    for (const char* command : {"decode", "triage"}) {
        SCOPED_TRACE(command);
        const ToolRun run = RunProgram(kTool, {command, PathOf("truncated.txt.gz")});
        EXPECT_EQ(run.status, 1);
        // Accepts the notice on either stream, as the same check serves both commands.
        EXPECT_TRUE(Has(run.out + run.err, "reading stopped by an error (")) << run.out;
        // What was decoded before the cut must still be reported, and the status is 1, not the 2
        // of an input that is refused.
        EXPECT_TRUE(Has(run.out, "Plugin:Heron")) << run.out;
    }
}

}  // namespace
}  // namespace tooltest
