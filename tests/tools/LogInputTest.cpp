// The files a log comes in, read in-process: what a file's first bytes say
// it is, the logcat sections of a bug report, and the same lines out of a
// gzip'd log, a bug report's zip and its text as out of the plain log. The
// inputs are made by inputs/make_inputs.py from the hand-written log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BugReportSections.h"
#include "LogInput.h"
#include "ScratchDirectory.h"
#include "ToolProcess.h"

namespace wdctool {
namespace {

const std::string kHeronLog = WATCHDOGCDR_HERON_LOG;

TEST(LogInputTest, FirstBytesTellWhatAFileHolds) {
    using namespace std::string_literals;
    const struct {
        std::string head;
        Content content;
    } cases[] = {
        {"", Content::kEmpty},
        {"\x7f"
         "ELF\x02\x01\x01\0\0\0"s,
         Content::kElf},
        {"\x1f\x8b\x08\0\0\0"s, Content::kCompressed},
        {"\xfd"
         "7zXZ\0\0"s,
         Content::kCompressed},
        {"\x28\xb5\x2f\xfd\x04"s, Content::kCompressed},
        {"\x04\x22\x4d\x18"s, Content::kCompressed},
        {"BZh91AY&SY", Content::kCompressed},
        {"BZhello: a line that only starts like bzip2\n", Content::kText},
        {"PK\x03\x04\x14\0"s, Content::kZip},
        {"PK\x05\x06\0\0"s, Content::kZip},
        {"12-23 22:50:29.100   812   812 I Tag: text\n\0more"s, Content::kBinary},
        {"\x01\x02\x03\x04\x05\x06\x07 a few letters\n", Content::kBinary},
        {"\x1b[38;5;75m12-23 22:50:29.100  812  812 D Tag: colours\x1b[0m\r\n", Content::kText},
        {"12-23 22:50:29.100  812  812 I Tag: caf\xc3\xa9 \xff bytes of any kind\tok\n",
         Content::kText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(ContentOf(c.head), c.content);
    }
}

TEST(LogInputTest, OnlyTheLogcatSectionsOfABugReportAreKept) {
    const struct {
        const char* line;
        bool kept;
    } lines[] = {
        {"========================================================", false},
        {"== dumpstate: 2026-12-25 10:00:00", false},
        {"------ DUMPSYS (/system/bin/dumpsys) ------", false},
        {"12-23 22:50:40.000  4100  4102 E cam: [WatchDogCdr]quoted by dumpsys", false},
        {"------ 0.120s was the duration of 'DUMPSYS' ------", false},
        {"------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------", false},
        {"--------- beginning of main", true},
        {"12-23 22:50:29.900  4100  4101 D cam: [WatchDogCdr]SetWatchDogPoint", true},
        {"------ 0.100s was the duration of 'EVENT LOG' ------", true},  // another's end
        {"------ 0.470s was the duration of 'SYSTEM LOG' ------", false},
        {"12-23 22:50:40.000  4100  4102 E cam: between sections", false},
        {"------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------\r",
         false},
        {"12-23 22:50:41.000  1000  1000 I am_proc_start: [0,4100]\r", true},
        // A section whose end line is missing ends at the next section's header.
        {"------ KERNEL LOG (dmesg) ------", false},
        {"<6>[ 1.0] quoted [WatchDogCdr]", false},
        {"------ LAST LOGCAT (logcat -L -v threadtime -d *:v) ------", false},
        {"12-23 22:40:00.000  3100  3101 W cam: [WatchDogCdr]stage A still open", true},
        {"------ 0.200s was the duration of 'LAST LOGCAT' ------", false},
    };
    BugReportSections sections;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.line);
        EXPECT_EQ(sections.Keep(line.line), line.kept);
    }
    EXPECT_TRUE(BugReportSections::IsBugReport(
        "========================================================\n== dumpstate: 2026-12-25\n"));
    EXPECT_FALSE(BugReportSections::IsBugReport("========\n12-23 22:50:29.900  4100  4101 D\n"));
}

class LogInputFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        const tooltest::ToolRun made = tooltest::RunProgram(
            "/usr/bin/env", {"python3", WATCHDOGCDR_INPUTS_SCRIPT, kHeronLog, mDir});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::string PathOf(const std::string& name) const { return mDir + "/" + name; }

    struct Read {
        std::vector<std::string> lines;
        std::vector<size_t> numbers;
        std::string container;
        std::string error;
    };
    static Read ReadAll(const std::string& path) {
        Read read;
        const std::unique_ptr<LogInput> input = LogInput::Open(path, read.error);
        if (input == nullptr)
            return read;
        std::string_view line;
        while (input->Next(line)) {
            read.lines.emplace_back(line);
            read.numbers.push_back(input->LineNumber());
        }
        read.container = input->Container();
        read.error = input->Error();
        return read;
    }

    const testsupport::ScratchDirectory mScratch{"loginput"};
    const std::string mDir = mScratch.path().string();
};

TEST_F(LogInputFilesTest, EveryContainerGivesTheLinesOfTheLogItHolds) {
    const std::vector<std::string> log = ReadAll(kHeronLog).lines;
    ASSERT_GT(log.size(), 30u);
    std::vector<std::string> repeated;
    for (int copy = 0; copy < 300; ++copy)
        repeated.insert(repeated.end(), log.begin(), log.end());
    const struct {
        std::string file;
        std::string container;
        const std::vector<std::string>* lines;
        size_t firstNumber;  // of the log's first line in the file
    } cases[] = {
        {"log.txt.gz", "gzip", &log, 1},
        {"repeated.txt.gz", "gzip", &repeated, 1},
        {"bugreport.zip", "bug report zip", &log, 10},
        {"bugreport-plain.txt", "bug report", &log, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Read read = ReadAll(PathOf(c.file));
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.container, c.container);
        EXPECT_TRUE(read.lines == *c.lines) << read.lines.size() << " lines";
        ASSERT_FALSE(read.numbers.empty());
        EXPECT_EQ(read.numbers.front(), c.firstNumber);
        EXPECT_EQ(read.numbers.back(), c.firstNumber + c.lines->size() - 1);
    }
}

TEST_F(LogInputFilesTest, WhatIsNoLogIsRefusedSayingWhatItIs) {
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"logs/empty.txt", "is empty"},
        {"logs/libheron.so", "is an ELF file (a program or a library), not a log"},
        {"gzipped-elf.gz", "is gzip data of an ELF file (a program or a library), not a log"},
        {"nobugreport.zip", "is a zip archive that holds no bugreport-*.txt"},
        {"logs", "is a directory"},
        {"absent.txt", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_EQ(LogInput::Open(PathOf(c.file), error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(LogInputFilesTest, ACompressedLogCutShortEndsWithItsError) {
    const Read read = ReadAll(PathOf("truncated.txt.gz"));
    EXPECT_GT(read.lines.size(), 1000u);
    EXPECT_NE(read.error, "");
}

}  // namespace
}  // namespace wdctool
