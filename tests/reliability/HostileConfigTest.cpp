// Configuration files written to hurt the reader: huge, deeply nested,
// entity bombs, NUL bytes, bytes that are not UTF-8, many rows, links to
// endless devices, a file replaced or rewritten while it is read. The reader
// must come back within a bound, store only whole rows, and leave the
// process as it was.

#include <WatchDogCdrConfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProgressWatch.h"
#include "ScratchDirectory.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kReadBound = 60s;

std::string Row(const std::string& stageName, int32_t lv2) {
    return "<Row StageName=\"" + stageName + "\" lv1=\"1\" lv2=\"" + std::to_string(lv2) +
           "\" lv3=\"3\"/>";
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A file of about `megabytes` MB: a row, one comment that fills the file, a row.
void WriteHugeFile(const fs::path& path, long megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<Config>" << Row("Before", 10) << "<!--";
    const std::string megabyte(1 << 20, 'x');
    for (long i = 0; i < megabytes; ++i)
        out << megabyte;
    out << "-->" << Row("After", 20) << "</Config>";
}

std::string Nested(int depth) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return "<Config>" + Row("Shallow", 1) + open + close + "</Config>";
}

// Each entity ten of the one before: "&lol9;" would be 10^9 "lol"s expanded.
std::string EntityBomb() {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE Config [\n<!ENTITY lol \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string previous = level == 1 ? "lol" : "lol" + std::to_string(level - 1);
        std::string body;
        for (int i = 0; i < 10; ++i)
            body += "&" + previous + ";";
        doc += "<!ENTITY lol" + std::to_string(level) + " \"" + body + "\">\n";
    }
    return doc + "]>\n<Config>" + Row("&lol9;", 9) + "</Config>";
}

std::string ManyRows(int count) {
    std::string doc = "<Config>";
    for (int i = 0; i < count; ++i)
        doc += Row("S" + std::to_string(i), i);
    return doc + "</Config>";
}

struct HostileFile {
    std::string name;
    std::function<void(const fs::path&)> create;
    bool loads;                              // the document is read at all
    size_t stages;                           // rows stored
    std::map<std::string, int32_t> someLv2;  // some of them, with their "lv2" values
};

void PrintTo(const HostileFile& file, std::ostream* out) {
    *out << file.name;
}

// TinyXML-2 loads the whole file; 100 MB takes well under a second even
// under the sanitizers, so every build reads the full size.
constexpr long kHugeMegabytes = 100;

const HostileFile kHostileFiles[] = {
    {"HundredMegabytes",
     [](const fs::path& path) { WriteHugeFile(path, kHugeMegabytes); },
     true,
     2,
     {{"Before", 10}, {"After", 20}}},
    // TinyXML-2 refuses documents nested deeper than its limit (100) instead of
    // recursing down the stack.
    {"NestedHundredThousandDeep",
     [](const fs::path& path) { WriteFile(path, Nested(100000)); },
     false,
     0,
     {}},
    {"NestedNinetyDeep",
     [](const fs::path& path) { WriteFile(path, Nested(90)); },
     true,
     1,
     {{"Shallow", 1}}},
    // TinyXML-2 skips the internal subset and knows only the five predefined
    // entities, so the reference stays text and nothing is expanded.
    {"EntityBomb",
     [](const fs::path& path) { WriteFile(path, EntityBomb()); },
     true,
     1,
     {{"&lol9;", 9}}},
    // The parser reads the buffer as a C string: the NUL ends the document
    // inside the root, which is then never closed.
    {"NulBetweenRows",
     [](const fs::path& path) {
         WriteFile(path,
                   "<Config>" + Row("A", 1) + std::string(1, '\0') + Row("B", 2) + "</Config>");
     },
     false,
     0,
     {}},
    {"NulInsideAValue",
     [](const fs::path& path) {
         WriteFile(path, "<Config>" + Row(std::string("A\0B", 3), 1) + "</Config>");
     },
     false,
     0,
     {}},
    // Names are bytes: they are stored as they are, not checked or decoded.
    {"InvalidUtf8",
     [](const fs::path& path) {
         WriteFile(path, "<Config>" + Row("\xff\xfe\xc3\x28\xc0\xaf\xed\xa0\x80", 5) + "</Config>");
     },
     true,
     1,
     {{"\xff\xfe\xc3\x28\xc0\xaf\xed\xa0\x80", 5}}},
    {"Utf16",
     [](const fs::path& path) {
         std::string utf16 = "\xff\xfe";
         for (char c : "<Config>" + Row("A", 1) + "</Config>") {
             utf16 += c;
             utf16 += '\0';
         }
         WriteFile(path, utf16);
     },
     false,
     0,
     {}},
    {"HundredThousandRows",
     [](const fs::path& path) { WriteFile(path, ManyRows(100000)); },
     true,
     100000,
     {{"S0", 0}, {"S50000", 50000}, {"S99999", 99999}}},
    // Endless devices are not regular files: refused before anything is read.
    {"LinkToDevZero",
     [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
     false,
     0,
     {}},
    {"LinkToDevUrandom",
     [](const fs::path& path) { fs::create_symlink("/dev/urandom", path); },
     false,
     0,
     {}},
    // A regular file by its type whose size reads as 0: TinyXML-2 takes it as empty.
    {"LinkToProcStatus",
     [](const fs::path& path) { fs::create_symlink("/proc/self/status", path); },
     false,
     0,
     {}},
};

class ReliabilityHostileConfigTest : public ::testing::TestWithParam<HostileFile> {
  protected:
    testsupport::ScratchDirectory dir{"reliability"};
};

// Reads `path` into `config`, and aborts the test when that takes longer than
// `kReadBound`: a reader that hangs must not hang the suite with it.
void ReadWithinBound(tarn::WatchDogCdrConfig& config, const fs::path& path) {
    ProgressWatch watch("configuration read of " + path.string(), 1, kReadBound);
    config.GetWatchDogConfigFromXML(path.c_str());
    watch.Finish(0);
}

TEST_P(ReliabilityHostileConfigTest, ReturnsWithinABoundAndStoresOnlyWholeRows) {
    const HostileFile& file = GetParam();
    const fs::path path = dir.path() / "watchdogcdr_config.xml";
    file.create(path);
    tarn::WatchDogCdrConfig config;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);

    ReadWithinBound(config, path);
    std::error_code ignored;
    fs::remove(path, ignored);  // the 100 MB file goes at once

    EXPECT_EQ(log.Contains("[WatchDogCdr]success to load XML file:"), file.loads);
    const tarn::WatchDogConfig& maps = config.m_watchDogConfig;
    EXPECT_EQ(maps.lv1Map.size(), file.stages);
    EXPECT_EQ(maps.lv2Map.size(), file.stages);
    EXPECT_EQ(maps.lv3Map.size(), file.stages);
    for (const auto& [name, lv2] : file.someLv2) {
        auto stored = maps.lv2Map.find(name);
        ASSERT_NE(stored, maps.lv2Map.end()) << name;
        EXPECT_EQ(stored->second, lv2) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReliabilityHostileConfigTest, ::testing::ValuesIn(kHostileFiles),
                         [](const ::testing::TestParamInfo<HostileFile>& info) {
                             return info.param.name;
                         });

// Two complete versions of the file, told apart by their rows.
const std::string kOldVersion = "<Config>" + Row("Old", 1) + Row("Shared", 1) + "</Config>";
const std::string kNewVersion = "<Config>" + Row("New", 2) + Row("Shared", 2) + "</Config>";
const std::map<std::string, int32_t> kOldStages = {{"Old", 1}, {"Shared", 1}};
const std::map<std::string, int32_t> kNewStages = {{"New", 2}, {"Shared", 2}};

// Renaming a new file over the configuration is atomic, and the reader reads
// the file it opened: every read sees one whole version, never a mixture.
TEST(ReliabilityReplacedConfigTest, FileRenamedOverWhileReadIsReadWholeOldOrNew) {
    testsupport::ScratchDirectory dir("reliability");
    const fs::path path = dir.path() / "watchdogcdr_config.xml";
    WriteFile(path, kOldVersion);
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        const fs::path staged = dir.path() / "staged.xml";
        for (long i = 0; !stop; ++i) {
            WriteFile(staged, i % 2 == 0 ? kNewVersion : kOldVersion);
            fs::rename(staged, path);
        }
    });
    testsupport::LogCapture log(ANDROID_LOG_ERROR);
    size_t sawOld = 0;
    size_t sawNew = 0;
    for (int read = 0; read < 300; ++read) {
        tarn::WatchDogCdrConfig config;
        ReadWithinBound(config, path);
        const auto& lv2 = config.m_watchDogConfig.lv2Map;
        sawOld += lv2 == kOldStages;
        sawNew += lv2 == kNewStages;
        if (lv2 != kOldStages && lv2 != kNewStages)
            ADD_FAILURE() << "read " << read << " saw " << lv2.size()
                          << " stages of neither version";
    }
    stop = true;
    replacer.join();
    EXPECT_EQ(sawOld + sawNew, 300u);
}

// Rewritten in place, the file can be read half old and half new, or cut
// short: the reader must still come back and store only whole rows.
TEST(ReliabilityReplacedConfigTest, FileRewrittenInPlaceWhileReadNeverBreaksTheReader) {
    testsupport::ScratchDirectory dir("reliability");
    const fs::path path = dir.path() / "watchdogcdr_config.xml";
    WriteFile(path, kOldVersion);
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
        for (long i = 0; !stop; ++i)
            WriteFile(path, i % 2 == 0 ? ManyRows(50) : kOldVersion);
    });
    testsupport::LogCapture log(ANDROID_LOG_ERROR);
    for (int read = 0; read < 300; ++read) {
        tarn::WatchDogCdrConfig config;
        ReadWithinBound(config, path);
        const tarn::WatchDogConfig& maps = config.m_watchDogConfig;
        EXPECT_EQ(maps.lv1Map.size(), maps.lv2Map.size());
        EXPECT_EQ(maps.lv1Map.size(), maps.lv3Map.size());
    }
    stop = true;
    rewriter.join();
}

}  // namespace
}  // namespace reliability
