// Lookups into the built-in per-stage tables. Every lookup is by base name
// (the stage name before its first "-"), exact and case-sensitive, and never
// adds a row: an absent name gets the default.

#ifndef WATCHDOGCDR_MONITOR_STAGETABLES_H
#define WATCHDOGCDR_MONITOR_STAGETABLES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace cdr {

constexpr int32_t kDefaultLv1ThresholdMs = 7000;
// The smallest level-1 threshold of any stage (the table's rows and the
// default); StageTables.cpp checks it against the table.
constexpr int32_t kSmallestLv1ThresholdMs = 200;
constexpr int kDefaultBrindleFlag = 15;
constexpr int kJankReportBit = 0x10;

// Level-1 threshold in ms; kDefaultLv1ThresholdMs when the table has no row.
int32_t Lv1ThresholdOf(std::string_view baseName);
// Encode name for the backtrace timer name; "default" when the table has no row.
std::string EncodeNameOf(const std::string& baseName);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGETABLES_H
