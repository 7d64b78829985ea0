// The one-thread sample: a capture of one thread of the process, unwound and
// written to the log as the "sample ..." lines documented in <brindle.h>.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_THREADSAMPLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_THREADSAMPLE_H

#include <sys/types.h>

#include <string>

namespace brindle {

struct SampleRequest {
    pid_t tid;
    std::string label;
};

// Runs on the service thread only: samples and dumps share the capture's
// slots, one at a time.
void SampleThread(const SampleRequest& request);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_THREADSAMPLE_H
