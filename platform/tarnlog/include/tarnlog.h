// The system log extension, host edition.
//
// On a device jank reports go to the vendor's log extension. On this host each
// report becomes one line of the Android log, info priority, tag "tarnlog":
//   jank <first> <second> <line>
// The report line is written as text, never used as a format.
//
// Thread safety: may be called from any thread.

#ifndef WATCHDOGCDR_PLATFORM_TARNLOG_H
#define WATCHDOGCDR_PLATFORM_TARNLOG_H

#ifdef __cplusplus
extern "C" {
#endif

// Hands one jank report to the log extension. Returns 0, or a negative value
// when `line` is null.
int __tarnlog_jank_print(int first, int second, const char* line);

#ifdef __cplusplus
}
#endif

#endif  // WATCHDOGCDR_PLATFORM_TARNLOG_H
