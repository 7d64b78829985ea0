// The telling frame: the first frame, from the innermost, that is the
// program's own, whatever module the C++ library's templates were compiled
// into and however the demangled name begins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TellingFrame.h"

namespace wdctool {
namespace {

StackFrame Frame(const std::string& function, const std::string& module = "/opt/app/camera") {
    StackFrame frame;
    frame.module = module;
    frame.function = function;
    return frame;
}

TEST(TellingFrameTest, TheCppLibrarysTemplatesAreSkippedWhereverTheyWereCompiled) {
    const struct {
        const char* function;
        bool infrastructure;
    } cases[] = {
        {"void std::this_thread::sleep_for<long, std::ratio<1l, 1000l> >(std::chrono::duration<"
         "long, std::ratio<1l, 1000l> > const&)",
         true},
        {"std::cv_status std::condition_variable::wait_until<std::chrono::_V2::steady_clock, "
         "std::chrono::duration<long, std::ratio<1l, 1000000000l> > >(std::unique_lock<std::"
         "mutex>&, std::chrono::time_point<std::chrono::_V2::steady_clock, std::chrono::duration<"
         "long, std::ratio<1l, 1000000000l> > > const&)",
         true},
        {"std::thread::_State_impl<std::thread::_Invoker<std::tuple<main::{lambda()#1}> > >::_M_"
         "run()",
         true},
        {"__gnu_cxx::__normal_iterator<int*, std::vector<int, std::allocator<int> > "
         ">::operator++()",
         true},
        {"__cxxabiv1::__cxa_throw", true},
        {"std::vector<int, std::allocator<int> >::operator[](unsigned long)", true},
        {"cdr::WatchDogCdr::SetWatchDogPoint(char const*, int, int, bool)", true},
        {"heron::Decoder::WaitForSlice(int)", false},
        {"void heron::Wait<std::mutex>(std::mutex&)", false},
        {"heron::(anonymous namespace)::Stall(std::chrono::duration<long, std::ratio<1l, 1l> >)",
         false},
        {"main::{lambda()#1}::operator()() const", false},
        {"DenoiseTile", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(IsInfrastructureFrame(Frame(c.function)), c.infrastructure);
    }
}

TEST(TellingFrameTest, TheMarkLandsOnTheProgramsFunctionBelowTheLibraries) {
    std::vector<StackFrame> frames = {
        Frame("clock_nanosleep", "/usr/lib/x86_64-linux-gnu/libc.so.6"),
        Frame("void std::this_thread::sleep_for<long, std::ratio<1l, 1000l> >(std::chrono::"
              "duration<long, std::ratio<1l, 1000l> > const&)"),
        Frame("heron::Decoder::WaitForSlice(int)"),
        Frame("heron::Plugin::Process()"),
    };
    MarkTellingFrame(frames);
    std::vector<bool> marks;
    for (const StackFrame& frame : frames)
        marks.push_back(frame.marked);
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true, false}));
}

}  // namespace
}  // namespace wdctool
