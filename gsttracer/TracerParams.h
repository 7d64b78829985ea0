// What GST_TRACERS="watchdogcdr(...)" asks of the tracer, read from the
// tracer's "params" string (GStreamer's structure syntax without the name):
//
//   timeout-ms=2000                   time-out of every stage
//   jank-ms=200                       level-1 threshold of every stage
//   element-timeouts="identity0:500;x264enc0:3000"
//                                     time-outs of the stages of one element
//                                     (',' separates too: GStreamer 1.22
//                                     cuts GST_TRACERS at every ';', quoted
//                                     or not, so there ',' is the one that
//                                     works)

#ifndef WATCHDOGCDR_GSTTRACER_TRACERPARAMS_H
#define WATCHDOGCDR_GSTTRACER_TRACERPARAMS_H

#include <map>
#include <string>

namespace gsttracer {

inline constexpr int kDefaultTimeoutMs = 3000;
inline constexpr int kBuiltInLv1 = -1;  // jank-ms not given

struct TracerParams {
    int timeoutMs = kDefaultTimeoutMs;
    int lv1ThresholdMs = kBuiltInLv1;
    std::map<std::string, int> elementTimeoutsMs;  // by element name

    int TimeoutOf(const std::string& element) const;
};

// Reads `params` (null or empty: the defaults). On an error the result
// holds what could be read, and `error` says what could not.
TracerParams ParseTracerParams(const char* params, std::string* error);

}  // namespace gsttracer

#endif  // WATCHDOGCDR_GSTTRACER_TRACERPARAMS_H
