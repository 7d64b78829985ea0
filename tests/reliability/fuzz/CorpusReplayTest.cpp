// Replays a fuzz target's seed corpus, every case found by fuzzing among it,
// as regression cases in every build, with or without libFuzzer.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// WATCHDOGCDR_CORPUS_SUITE names the suite after the target, so that the
// replays of the targets are told apart in the test list.
TEST(WATCHDOGCDR_CORPUS_SUITE, EveryCorpusCaseRunsCleanly) {
    size_t cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WATCHDOGCDR_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> bytes = ReadBytes(entry.path());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++cases;
    }
    EXPECT_GT(cases, 0u) << "no corpus in " << WATCHDOGCDR_CORPUS_DIR;
}

}  // namespace
