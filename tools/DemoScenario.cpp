#include "DemoScenario.h"

#include <StageListener.h>

#include <cstdio>

namespace wdctool {

const char* DemoScenarioText() {
    return R"(# Three captures on the request thread, post-processing with a slow
# serialisation (a jank report), a denoiser that is slow but ends within its
# time-out (sampled while it runs), a plug-in that hangs past its time-out
# (sampled, a backtrace of every thread, followed until it comes back), and a
# photo whose open stages on two threads are dropped at once by the end mark
# "AtriumClkPhoto".
thread request
    begin GolemSubmitCaptureRequest 2000 tid
    sleep 30
    end GolemSubmitCaptureRequest tid
    begin GolemTask 3000 tid
    sleep 50
    end GolemTask tid
    begin GolemSubmitCaptureRequest 2000 tid
    sleep 30
    end GolemSubmitCaptureRequest tid
    begin GolemTask 3000 tid
    sleep 50
    end GolemTask tid
    begin GolemSubmitCaptureRequest 2000 tid
    sleep 30
    end GolemSubmitCaptureRequest tid
thread postproc
    sleep 20
    begin GolemIspPostProc 3000 tid
    sleep 80
    end GolemIspPostProc tid
    begin BannerSerialize 2000
    sleep 250
    end BannerSerialize
thread isp
    sleep 50
    begin GolemIspDenoise 2000 tid
    sleep 1800
    end GolemIspDenoise tid
thread plugin
    sleep 100
    begin Plugin:Heron 1000 tid
    hang 8000
    end Plugin:Heron tid
thread atrium-a
    sleep 300
    begin AtriumClkPhoto 5000 tid
    sleep 900
    end AtriumClkPhoto tid
thread atrium-b
    sleep 320
    begin AtriumClkPhoto 5000 tid
    sleep 900
    end AtriumClkPhoto tid
thread shutter
    sleep 750
    end AtriumClkPhoto
expect ok GolemSubmitCaptureRequest
expect ok GolemTask
expect jank BannerSerialize
expect backtrace Plugin:Heron
expect dropped AtriumClkPhoto
)";
}

__attribute__((noinline)) void HeronPluginStuckInDecode(HangGate& gate,
                                                        std::chrono::milliseconds limit) {
    // The context a camera service would give its own plug-in threads: the
    // breach line and the thread's line of the dump carry it.
    cdr::ScopedStageNote plugin("plugin", "Heron");
    cdr::ScopedStageNote request("request", "3");
    gate.WaitForRelease(limit);
    // Work after the call keeps it from becoming a tail call, which would
    // take this function's frame off the stack while it waits.
    asm volatile("" ::: "memory");
}

DemoBreachCounter::DemoBreachCounter()
    : mId(cdr::AddStageListener([this](const cdr::StageEvent& event) {
          if (event.kind == cdr::StageEvent::Kind::kJankReport)
              ++mJankReports;
          else if (event.kind == cdr::StageEvent::Kind::kBacktraceRequested)
              ++mBacktraceRequests;
      })) {}

DemoBreachCounter::~DemoBreachCounter() {
    cdr::RemoveStageListener(mId);
}

void DemoBreachCounter::Print(std::FILE* out) const {
    std::fprintf(out,
                 "A stage listener heard %d breach(es): %d jank report(s), %d backtrace "
                 "request(s).\n",
                 mJankReports.load() + mBacktraceRequests.load(), mJankReports.load(),
                 mBacktraceRequests.load());
}

}  // namespace wdctool
