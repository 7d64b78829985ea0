// Frames of a module built with debug information get their source file and
// line; a stripped copy gets its function name too, from a debug file beside
// it, under a build-id path, or from a tree of unstripped modules; a module
// whose build id is not the log's is left alone and said so.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScratchDirectory.h"
#include "Symbolizer.h"

namespace wdctool {
namespace {

namespace fs = std::filesystem;

const std::string kTarget = WATCHDOGCDR_SYMBOL_TARGET;
const std::string kStripped = WATCHDOGCDR_SYMBOL_TARGET_STRIPPED;  // debug link beside it
const std::string kNoLink = WATCHDOGCDR_SYMBOL_TARGET_NOLINK;      // stripped, no debug link
const std::string kDebugFile = WATCHDOGCDR_SYMBOL_TARGET_DEBUG;
const std::string kOtherBuild = WATCHDOGCDR_SYMBOL_TARGET_OTHER;  // another build id

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class SymbolizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        void* handle = dlopen(kTarget.c_str(), RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto address = reinterpret_cast<void* (*)()>(dlsym(handle, "SymbolTargetAddress"));
        const auto line = reinterpret_cast<int (*)()>(dlsym(handle, "SymbolTargetLine"));
        const auto inlined =
            reinterpret_cast<void* (*)(int*)>(dlsym(handle, "SymbolTargetInlinedReturn"));
        ASSERT_NE(address, nullptr);
        ASSERT_NE(inlined, nullptr);
        Dl_info info{};
        ASSERT_NE(dladdr(address(), &info), 0);
        const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        relativePc = reinterpret_cast<uintptr_t>(address()) - base;
        expectedLine = line();
        inlinedReturn = reinterpret_cast<uintptr_t>(inlined(inlinedLines)) - base;
        buildId = ReadBuildId(kTarget);
        ASSERT_FALSE(buildId.empty());
    }

    StackFrame FrameIn(const std::string& module) const {
        StackFrame frame;
        frame.module = module;
        frame.buildId = buildId;
        frame.relativePc = relativePc;
        return frame;
    }
    // Symbolises one frame of `module` and hands it back.
    StackFrame Symbolized(const StackFrame& frame, const SymbolOptions& options = {}) {
        Symbolizer symbolizer(options);
        std::vector<StackFrame> frames = {frame};
        symbolizer.Symbolize(frames);
        notes = symbolizer.Notes();
        return frames.front();
    }
    // The function's first instruction belongs to its first statement or,
    // depending on the compiler's flags, to the line that opens it.
    bool IsExpectedSource(const std::string& source) const {
        return EndsWith(source, "SymbolTarget.cpp:" + std::to_string(expectedLine)) ||
               EndsWith(source, "SymbolTarget.cpp:" + std::to_string(expectedLine - 1));
    }

    uint64_t relativePc = 0;
    int expectedLine = 0;
    uint64_t inlinedReturn = 0;  // a return address in an inlined call
    int inlinedLines[2] = {};    // the line of the call made there, the line of the inlined call
    std::string buildId;
    testsupport::ScratchDirectory scratch{"symbolizer"};
    const fs::path dir = scratch.path();
    std::vector<std::string> notes;
};

TEST_F(SymbolizerTest, AModuleBuiltWithDebugInformationGivesFileAndLine) {
    const StackFrame frame = Symbolized(FrameIn(kTarget));
    EXPECT_TRUE(IsExpectedSource(frame.source)) << frame.source;
    EXPECT_EQ(frame.function.rfind("SymbolTargetHiddenWork(int)", 0), 0u) << frame.function;
    EXPECT_TRUE(notes.empty());
}

TEST_F(SymbolizerTest, AStrippedModuleIsNamedFromItsSeparateDebugInformation) {
    ASSERT_EQ(ReadBuildId(kStripped), buildId);
    const StackFrame beside = Symbolized(FrameIn(kStripped));
    EXPECT_EQ(beside.function.rfind("SymbolTargetHiddenWork(int)", 0), 0u) << beside.function;
    EXPECT_TRUE(IsExpectedSource(beside.source)) << beside.source;

    // No debug link: found by its build id under the debug root.
    const fs::path byId = dir / ".build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
    fs::create_directories(byId.parent_path());
    fs::copy_file(kDebugFile, byId);
    EXPECT_EQ(Symbolized(FrameIn(kNoLink)).function, "");
    SymbolOptions options;
    options.debugRoot = dir.string();
    const StackFrame found = Symbolized(FrameIn(kNoLink), options);
    EXPECT_EQ(found.function.rfind("SymbolTargetHiddenWork(int)", 0), 0u) << found.function;
    EXPECT_TRUE(IsExpectedSource(found.source)) << found.source;
}

TEST_F(SymbolizerTest, ATreeOfUnstrippedModulesStandsInForTheDevicesPaths) {
    const fs::path copy = dir / "vendor" / "lib64" / "libheron.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(kTarget, copy);
    SymbolOptions options;
    options.symbolsDir = dir.string();
    const StackFrame frame = Symbolized(FrameIn("/vendor/lib64/libheron.so"), options);
    EXPECT_TRUE(IsExpectedSource(frame.source)) << frame.source;
}

TEST_F(SymbolizerTest, AModuleWithAnotherBuildIdIsLeftAloneAndSaidSo) {
    StackFrame other = FrameIn(kTarget);
    other.buildId = "00112233445566778899aabbccddeeff00112233";
    const StackFrame frame = Symbolized(other);
    EXPECT_EQ(frame.source, "");
    EXPECT_EQ(frame.function, "");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("not symbolised"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(buildId), std::string::npos) << notes[0];
}

// GNU's layout of debug files by build id, under the symbols tree: the
// device's path of the module need not exist here.
TEST_F(SymbolizerTest, ATreeOfDebugFilesByBuildIdNamesAModuleOfTheDevice) {
    const fs::path byId = dir / ".build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
    fs::create_directories(byId.parent_path());
    fs::copy_file(kDebugFile, byId);
    SymbolOptions options;
    options.symbolsDir = dir.string();
    const StackFrame frame = Symbolized(FrameIn("/vendor/lib64/libheron.so"), options);
    EXPECT_EQ(frame.function.rfind("SymbolTargetHiddenWork(int)", 0), 0u) << frame.function;
    EXPECT_TRUE(IsExpectedSource(frame.source)) << frame.source;
    EXPECT_TRUE(notes.empty());
}

// Another build of the module in the symbols tree is said whether or not
// the module's own path serves.
TEST_F(SymbolizerTest, AnotherBuildInTheSymbolsTreeIsSaidAsAtTheModulesOwnPath) {
    const std::string otherId = ReadBuildId(kOtherBuild);
    ASSERT_FALSE(otherId.empty());
    ASSERT_NE(otherId, buildId);
    const struct {
        std::string module;  // where the log says the module was
        bool symbolised;
    } cases[] = {{kTarget, true}, {"/vendor/lib64/libheron.so", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const testsupport::ScratchDirectory tree("symbols-tree");
        const fs::path copy = tree.path() / fs::path(c.module).relative_path();
        fs::create_directories(copy.parent_path());
        fs::copy_file(kOtherBuild, copy);
        SymbolOptions options;
        options.symbolsDir = tree.path().string();
        const StackFrame frame = Symbolized(FrameIn(c.module), options);
        EXPECT_EQ(!frame.source.empty(), c.symbolised) << frame.source;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(copy.string() + " has build id " + otherId), std::string::npos)
            << notes[0];
        EXPECT_NE(notes[0].find("the log's is " + buildId), std::string::npos) << notes[0];
    }
}

// An inlined call shows as its chain: the inlined function at the line
// reached, then the function it was inlined into at the line of the call;
// the same address asked again gives the same answer.
TEST_F(SymbolizerTest, InlinedCallsShowAsTheirChain) {
    for (const std::string& module : {kTarget, kStripped}) {
        SCOPED_TRACE(module);
        StackFrame frame = FrameIn(module);
        frame.relativePc = inlinedReturn;
        frame.index = 1;  // a return address: its call is looked up
        Symbolizer symbolizer({});
        std::vector<StackFrame> frames = {frame, frame};
        symbolizer.Symbolize(frames);
        for (const StackFrame& found : frames) {
            ASSERT_EQ(found.inlined.size(), 1u) << found.function << " " << found.source;
            EXPECT_EQ(found.inlined[0].function, "SymbolTargetInlined()");
            EXPECT_TRUE(EndsWith(found.inlined[0].source,
                                 "SymbolTarget.cpp:" + std::to_string(inlinedLines[0])))
                << found.inlined[0].source;
            EXPECT_EQ(found.function.rfind("SymbolTargetOuter()", 0), 0u) << found.function;
            EXPECT_TRUE(
                EndsWith(found.source, "SymbolTarget.cpp:" + std::to_string(inlinedLines[1])))
                << found.source;
        }
    }
}

TEST_F(SymbolizerTest, WhatIsNoModuleGivesNothing) {
    for (const std::string& module : {std::string("/no/such/lib.so"), std::string("/dev/null"),
                                      std::string(WATCHDOGCDR_HERON_LOG)}) {
        StackFrame frame = FrameIn(module);
        frame.buildId = "";
        const StackFrame result = Symbolized(frame);
        EXPECT_EQ(result.source, "") << module;
    }
}

}  // namespace
}  // namespace wdctool
