#include "StageSummary.h"

#include "contract/LogContract.h"

namespace wdctool {
namespace {

std::string BreachText(const StageRecord& record) {
    return record.state == StageState::kTimedOut
               ? "timed out"
               : "level " + std::to_string(record.breachLevel) + " breach";
}

std::string ReportText(const StageRecord& record) {
    switch (record.report) {
        case Report::kNone:
            return "not reported";
        case Report::kJank:
            return "jank report";
        case Report::kRequested:
            return "backtrace requested, no timer armed";
        case Report::kAlreadyArmed:
            return "backtrace timer of that name already armed";
        case Report::kArmed:
            return "backtrace timer armed, never fired";
        case Report::kFired:
            return WaitsForDump(record) ? "backtrace timer fired, no dump"
                                        : "backtrace timer fired";
        case Report::kDumped:
            return "backtrace dumped";
    }
    return "";
}

}  // namespace

bool CostMeasured(const StageRecord& record) {
    return record.costMs.has_value();
}

int32_t CostMs(const StageRecord& record, Clock::time_point runEnd) {
    if (record.costMs)
        return *record.costMs;
    const Clock::time_point end = record.state == StageState::kOpen ? runEnd : record.closed;
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - record.begun).count());
}

Threshold DecidingThreshold(const StageRecord& record) {
    if (record.breachLevel > 0)
        return {record.breachThresholdMs, record.breachLevel};
    const int32_t lv2 = record.lv2Ms.value_or(record.timeoutMs);
    if (record.lv1Ms && *record.lv1Ms < lv2)
        return {*record.lv1Ms, 1};
    return {lv2, 2};
}

std::string OutcomeText(const StageRecord& record) {
    if (record.state == StageState::kDropped)
        return std::string("dropped by ") + logcontract::kFamilyEndMark;
    if (record.state == StageState::kOpen)
        return "still open";
    if (record.breachLevel == 0)
        return "ok";
    std::string text = BreachText(record) + ", " + ReportText(record);
    if (record.realCostMs) {
        text += ", ended after " + std::to_string(*record.realCostMs) + " ms";
    } else if (record.realEnd) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(*record.realEnd - record.begun);
        text += ", ended after ~" + std::to_string(took.count()) + " ms";
    } else if (record.state == StageState::kTimedOut) {
        text += ", never ended";
    }
    return text;
}

const char* OutcomeToken(const StageRecord& record) {
    if (record.state == StageState::kDropped)
        return "dropped";
    if (record.state == StageState::kOpen)
        return "open";
    if (record.breachLevel == 0)
        return "ok";
    switch (record.report) {
        case Report::kNone:
            return "breach";
        case Report::kJank:
            return "jank";
        case Report::kRequested:
            return "backtrace_requested";
        case Report::kAlreadyArmed:
            return "timer_already_armed";
        case Report::kArmed:
            return "timer_armed";
        case Report::kFired:
            return WaitsForDump(record) ? "timer_fired" : "backtrace";
        case Report::kDumped:
            return "backtrace";
    }
    return "";
}

const char* BreachToken(const StageRecord& record) {
    if (record.state == StageState::kTimedOut)
        return "timed_out";
    if (record.breachLevel == 0)
        return "none";
    return record.breachLevel == 1 ? "lv1" : "lv2";
}

}  // namespace wdctool
