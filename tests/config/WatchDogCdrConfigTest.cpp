// Reads configuration files through the exported interface and checks the maps
// and every log line (tag, priority, text) the reader writes.
#include <android/log.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "ScratchDirectory.h"
#include "WatchDogCdrConfig.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTag[] = "WatchDogCdrConfig";

// Stage name to its "lv1", "lv2" and "lv3" values.
using Stages = std::map<std::string, std::array<int32_t, 3>>;
using Line = std::tuple<std::string, int, std::string>;  // tag, priority, text

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<Line> Captured(const testsupport::LogCapture& log) {
    std::vector<Line> lines;
    for (const testsupport::LogLine& line : log.Lines()) {
        lines.emplace_back(line.tag, line.priority, line.text);
    }
    return lines;
}

Line Debug(const std::string& text) {
    return {kTag, ANDROID_LOG_DEBUG, "[WatchDogCdr]" + text};
}
Line Error(const std::string& text) {
    return {kTag, ANDROID_LOG_ERROR, "[WatchDogCdr]" + text};
}

Line LoadFailed(const std::string& path) {
    return Error("Failed to load XML file:" + path);
}

// The lines of a file that loads and has a root: `problems` come between the
// root line and the count.
std::vector<Line> ReadLines(const std::string& path, const std::vector<Line>& problems,
                            size_t count) {
    std::vector<Line> lines = {Debug("success to load XML file:" + path),
                               Debug("RootElement success!")};
    lines.insert(lines.end(), problems.begin(), problems.end());
    lines.push_back(Debug("configedNum: " + std::to_string(count)));
    return lines;
}

void ExpectStages(tarn::WatchDogCdrConfig& config, const Stages& expected) {
    std::array<std::map<std::string, int32_t>, 3> maps;
    for (const auto& [name, values] : expected) {
        for (size_t level = 0; level < 3; ++level)
            maps[level][name] = values[level];
    }
    const tarn::WatchDogConfig* actual = config.GetMonitorConfig();
    ASSERT_EQ(actual, &config.m_watchDogConfig);
    EXPECT_EQ(actual->lv1Map, maps[0]);
    EXPECT_EQ(actual->lv2Map, maps[1]);
    EXPECT_EQ(actual->lv3Map, maps[2]);
}

// What stands at the path handed to the reader.
enum class Target { kFile, kNothing, kDirectory, kFifo, kLinkToFile, kDanglingLink, kLinkToDevice };

enum class Outcome { kLoadFails, kNoRoot, kRead };

struct ReadCase {
    std::string name;
    Target target;
    std::string xml;  // the file's content, for kFile and kLinkToFile
    Outcome outcome;
    std::vector<Line> problems;  // for kRead: the error lines about attributes
    Stages stages;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& readCase, std::ostream* out) {
    *out << readCase.name;
}

std::string Row(const std::string& attributes) {
    return "<Row " + attributes + "/>";
}

std::string Document(const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<Config LoopPeriodInMs=\"500\">\n" + rows + "\n</Config>\n";
}

const ReadCase kReadCases[] = {
    {"MissingFile", Target::kNothing, "", Outcome::kLoadFails, {}, {}},
    {"EmptyFile", Target::kFile, "", Outcome::kLoadFails, {}, {}},
    {"NotWellFormed", Target::kFile, "<Config><Row StageName=\"A\"", Outcome::kLoadFails, {}, {}},
    {"OnlyDeclaration", Target::kFile, "<?xml version=\"1.0\"?>\n", Outcome::kNoRoot, {}, {}},
    {"OnlyComments", Target::kFile, "<!-- one -->\n<!-- two -->\n", Outcome::kNoRoot, {}, {}},
    {"RootWithoutRows",
     Target::kFile,
     Document("text <!-- a comment --> more text"),
     Outcome::kRead,
     {},
     {}},
    {"Rows",
     Target::kFile,
     Document(Row("StageName=\"GolemTask\" lv1=\"200\" lv2=\"3000\" lv3=\"0\"") +
              Row("lv3=\"6\" lv2=\"5\" lv1=\"4\" StageName=\"Other\" unknown=\"x\"")),
     Outcome::kRead,
     {},
     {{"GolemTask", {200, 3000, 0}}, {"Other", {4, 5, 6}}}},
    {"SameStageNameLastWins",
     Target::kFile,
     Document(Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") +
              Row("StageName=\"B\" lv1=\"7\" lv2=\"8\" lv3=\"9\"") +
              Row("StageName=\"A\" lv1=\"4\" lv2=\"5\" lv3=\"6\"")),
     Outcome::kRead,
     {},
     {{"A", {4, 5, 6}}, {"B", {7, 8, 9}}}},
    {"AnyElementNames",
     Target::kFile,
     "<Anything LoopPeriodInMs=\"1\">"
     "<first StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\">"
     "<nested StageName=\"Deep\" lv1=\"1\" lv2=\"1\" lv3=\"1\"/></first>"
     "<x.y StageName=\"B\" lv1=\"4\" lv2=\"5\" lv3=\"6\"/></Anything>",
     Outcome::kRead,
     {},
     {{"A", {1, 2, 3}}, {"B", {4, 5, 6}}}},
    {"LenientIntegers",
     Target::kFile,
     Document(Row("StageName=\"A\" lv1=\"200abc\" lv2=\"  -5\" lv3=\"+7\"") +
              Row("StageName=\"B\" lv1=\"&#9;12\" lv2=\"-2147483648\" lv3=\"2147483647\"")),
     Outcome::kRead,
     {},
     {{"A", {200, -5, 7}}, {"B", {12, INT32_MIN, INT32_MAX}}}},
    {"EmptyStageNameIsAKey",
     Target::kFile,
     Document(Row("StageName=\"\" lv1=\"1\" lv2=\"2\" lv3=\"3\"")),
     Outcome::kRead,
     {},
     {{"", {1, 2, 3}}}},
    {"EntitiesDecodedInStageName",
     Target::kFile,
     Document(Row("StageName=\"A&amp;B&lt;C&#x41;\" lv1=\"1\" lv2=\"2\" lv3=\"3\"")),
     Outcome::kRead,
     {},
     {{"A&B<CA", {1, 2, 3}}}},
    // The entity would name a file next to the configuration; it must stay text.
    {"ExternalEntityNotExpanded",
     Target::kFile,
     "<?xml version=\"1.0\"?>\n<!DOCTYPE Config [<!ENTITY ext SYSTEM \"other.xml\">]>\n"
     "<Config LoopPeriodInMs=\"500\">" +
         Row("StageName=\"&ext;\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") + "</Config>",
     Outcome::kRead,
     {},
     {{"&ext;", {1, 2, 3}}}},
    // Positions count element children only, so the comment and text change nothing.
    {"BadRowsSkippedWhole",
     Target::kFile,
     Document(Row("StageName=\"Good1\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") + "<!-- not a row -->" +
              Row("lv1=\"1\" lv2=\"2\" lv3=\"3\"") + "text" +
              Row("StageName=\"NoLv1\" lv2=\"2\" lv3=\"3\"") +
              Row("StageName=\"Letters\" lv1=\"1\" lv2=\"abc\" lv3=\"3\"") +
              Row("StageName=\"TooBig\" lv1=\"1\" lv2=\"2\" lv3=\"99999999999\"") +
              Row("StageName=\"TooSmall\" lv1=\"-99999999999\" lv2=\"2\" lv3=\"3\"") +
              Row("StageName=\"Blank\" lv1=\"1\" lv2=\"\" lv3=\"3\"") +
              Row("StageName=\"Good2\" lv1=\"4\" lv2=\"5\" lv3=\"6\"")),
     Outcome::kRead,
     {Error("Row 2 skipped: StageName is missing"), Error("Row 3 skipped: lv1 is missing"),
      Error("Row 4 skipped: lv2=\"abc\" is not a signed 32-bit decimal integer"),
      Error("Row 5 skipped: lv3=\"99999999999\" is not a signed 32-bit decimal integer"),
      Error("Row 6 skipped: lv1=\"-99999999999\" is not a signed 32-bit decimal integer"),
      Error("Row 7 skipped: lv2=\"\" is not a signed 32-bit decimal integer")},
     {{"Good1", {1, 2, 3}}, {"Good2", {4, 5, 6}}}},
    // A refused row stores none of its values, not even those read before the bad one.
    {"BadRowKeepsEarlierRowOfSameName",
     Target::kFile,
     Document(Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") +
              Row("StageName=\"A\" lv1=\"4\" lv2=\"5\" lv3=\"x\"")),
     Outcome::kRead,
     {Error("Row 2 skipped: lv3=\"x\" is not a signed 32-bit decimal integer")},
     {{"A", {1, 2, 3}}}},
    {"BadLoopPeriodIgnored",
     Target::kFile,
     "<Config LoopPeriodInMs=\"fast\">" + Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") +
         "</Config>",
     Outcome::kRead,
     {Error("Root value ignored: LoopPeriodInMs=\"fast\" is not a signed 32-bit decimal integer")},
     {{"A", {1, 2, 3}}}},
    {"MissingLoopPeriodIgnored",
     Target::kFile,
     "<Config>" + Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") + "</Config>",
     Outcome::kRead,
     {Error("Root value ignored: LoopPeriodInMs is missing")},
     {{"A", {1, 2, 3}}}},
    {"Directory", Target::kDirectory, "", Outcome::kLoadFails, {}, {}},
    {"FifoWithoutWriter", Target::kFifo, "", Outcome::kLoadFails, {}, {}},
    {"LinkToRegularFile",
     Target::kLinkToFile,
     Document(Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"")),
     Outcome::kRead,
     {},
     {{"A", {1, 2, 3}}}},
    {"DanglingLink", Target::kDanglingLink, "", Outcome::kLoadFails, {}, {}},
    {"LinkToDevice", Target::kLinkToDevice, "", Outcome::kLoadFails, {}, {}},
};

void CreateTarget(const ReadCase& readCase, const fs::path& path) {
    const fs::path linked = path.parent_path() / "linked.xml";
    switch (readCase.target) {
        case Target::kFile:
            WriteFile(path, readCase.xml);
            break;
        case Target::kNothing:
            break;
        case Target::kDirectory:
            fs::create_directory(path);
            break;
        case Target::kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Target::kLinkToFile:
            WriteFile(linked, readCase.xml);
            fs::create_symlink(linked, path);
            break;
        case Target::kDanglingLink:
            fs::create_symlink(linked, path);
            break;
        case Target::kLinkToDevice:
            fs::create_symlink("/dev/null", path);
            break;
    }
}

std::vector<Line> ExpectedLines(const ReadCase& readCase, const std::string& path) {
    switch (readCase.outcome) {
        case Outcome::kLoadFails:
            return {LoadFailed(path)};
        case Outcome::kNoRoot:
            return {Debug("success to load XML file:" + path), Error("RootElement failed!")};
        case Outcome::kRead:
            break;
    }
    return ReadLines(path, readCase.problems, readCase.stages.size());
}

// Runs each test in an empty temporary directory of its own, so that the
// default constructor finds no configuration file unless the test writes one.
class WatchDogCdrConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        mPrevious = fs::current_path();
        fs::current_path(mDir.path());
    }
    void TearDown() override { fs::current_path(mPrevious); }

    testsupport::ScratchDirectory mDir{"config"};

  private:
    fs::path mPrevious;
};

class WatchDogCdrConfigReadTest : public WatchDogCdrConfigTest,
                                  public testing::WithParamInterface<ReadCase> {};

TEST_P(WatchDogCdrConfigReadTest, StoresTheGoodRowsAndLogsEveryProblem) {
    const ReadCase& readCase = GetParam();
    const fs::path path = mDir.path() / "config.xml";
    ASSERT_NO_FATAL_FAILURE(CreateTarget(readCase, path));
    WriteFile(mDir.path() / "other.xml", "LEAKED");

    tarn::WatchDogCdrConfig config;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    config.GetWatchDogConfigFromXML(path.c_str());

    EXPECT_EQ(Captured(log), ExpectedLines(readCase, path.string()));
    ExpectStages(config, readCase.stages);
}

INSTANTIATE_TEST_SUITE_P(WatchDogCdrConfig, WatchDogCdrConfigReadTest,
                         testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return info.param.name;
                         });

TEST_F(WatchDogCdrConfigTest, ConstructorWithoutTheFileLogsOnlyTheLoadFailure) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    {
        tarn::WatchDogCdrConfig config;
        EXPECT_EQ(Captured(log), std::vector<Line>{LoadFailed("watchdogcdr_config.xml")});
        ExpectStages(config, {});
        log.Clear();
    }
    EXPECT_EQ(Captured(log), std::vector<Line>{Debug("enter ~WatchDogCdrConfig()")});
}

TEST_F(WatchDogCdrConfigTest, ConstructorReadsTheFileInTheWorkingDirectory) {
    WriteFile(mDir.path() / "watchdogcdr_config.xml",
              Document(Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"")));
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    tarn::WatchDogCdrConfig config;
    EXPECT_EQ(Captured(log), ReadLines("watchdogcdr_config.xml", {}, 1));
    ExpectStages(config, {{"A", {1, 2, 3}}});
}

TEST_F(WatchDogCdrConfigTest, LaterCallsMergeAndRemoveNothing) {
    WriteFile("first.xml", Document(Row("StageName=\"A\" lv1=\"1\" lv2=\"2\" lv3=\"3\"") +
                                    Row("StageName=\"B\" lv1=\"4\" lv2=\"5\" lv3=\"6\"")));
    WriteFile("second.xml", Document(Row("StageName=\"B\" lv1=\"7\" lv2=\"8\" lv3=\"9\"") +
                                     Row("StageName=\"A\" lv1=\"0\" lv2=\"0\" lv3=\"bad\"") +
                                     Row("StageName=\"C\" lv1=\"-1\" lv2=\"-2\" lv3=\"-3\"")));
    tarn::WatchDogCdrConfig config;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);

    config.GetWatchDogConfigFromXML("first.xml");
    config.GetWatchDogConfigFromXML("second.xml");
    config.GetWatchDogConfigFromXML("missing.xml");

    std::vector<Line> expected = ReadLines("first.xml", {}, 2);
    const std::vector<Line> second =
        ReadLines("second.xml",
                  {Error("Row 2 skipped: lv3=\"bad\" is not a signed 32-bit decimal integer")}, 3);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back(LoadFailed("missing.xml"));
    EXPECT_EQ(Captured(log), expected);
    ExpectStages(config, {{"A", {1, 2, 3}}, {"B", {7, 8, 9}}, {"C", {-1, -2, -3}}});
}

// Paths and stage names reach the log as arguments, never as formats.
TEST_F(WatchDogCdrConfigTest, PercentSignsAreLoggedAsText) {
    WriteFile("%s%n.xml", Document(Row("StageName=\"%s%n\" lv1=\"%n\" lv2=\"2\" lv3=\"3\"")));
    tarn::WatchDogCdrConfig config;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    config.GetWatchDogConfigFromXML("%s%n.xml");
    config.GetWatchDogConfigFromXML("%s%n-missing.xml");
    std::vector<Line> expected = ReadLines(
        "%s%n.xml", {Error("Row 1 skipped: lv1=\"%n\" is not a signed 32-bit decimal integer")}, 0);
    expected.push_back(LoadFailed("%s%n-missing.xml"));
    EXPECT_EQ(Captured(log), expected);
}

}  // namespace
