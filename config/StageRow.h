// Reads the values of the configuration document's elements. A value that is
// missing or unreadable is reported in the log, one line per element, and
// leaves the element's values unused, so that a hand-edited file with a typo
// still configures every stage it spells correctly.

#ifndef WATCHDOGCDR_CONFIG_STAGEROW_H
#define WATCHDOGCDR_CONFIG_STAGEROW_H

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn {

struct StageRow {
    std::string stageName;
    int32_t lv1;
    int32_t lv2;
    int32_t lv3;
};

// `position` is the row's 1-based index among the root's element children,
// named in the log line when the row is refused.
std::optional<StageRow> ReadStageRow(const tinyxml2::XMLElement& row, size_t position);

// The root's "LoopPeriodInMs" configures nothing; it is read only so that a
// file that gets it wrong is told so.
void CheckLoopPeriod(const tinyxml2::XMLElement& root);

}  // namespace tarn

#endif  // WATCHDOGCDR_CONFIG_STAGEROW_H
