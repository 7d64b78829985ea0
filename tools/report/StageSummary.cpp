#include "StageSummary.h"

#include "contract/LogContract.h"

namespace wdctool {
namespace {

std::string BreachText(const StageRecord& record) {
    if (record.state == StageState::kTimedOut)
        return "timed out";
    if (record.breachLevel == 0)
        return "breach of a level the log does not say";
    return "level " + std::to_string(record.breachLevel) + " breach";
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
            return record.dumpIncomplete ? "backtrace dumped, cut short" : "backtrace dumped";
    }
    return "";
}

bool Breached(const StageRecord& record) {
    return record.breachLevel > 0 || record.report != Report::kNone;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

std::string CostText(const StageCost& cost) {
    const char* mark = cost.kind == CostKind::kMeasured ? ""
                       : cost.kind == CostKind::kSeen   ? "~"
                                                        : ">=";
    return mark + std::to_string(cost.ms) + " ms";
}

const char* CostKindToken(CostKind kind) {
    switch (kind) {
        case CostKind::kMeasured:
            return "measured";
        case CostKind::kAtLeast:
            return "at_least";
        case CostKind::kSeen:
            return "seen";
    }
    return "";
}

Threshold DecidingThreshold(const StageRecord& record) {
    if (record.breachLevel > 0)
        return {record.breachThresholdMs, record.breachLevel, record.breachThresholdMs > 0};
    const int32_t lv2 = record.lv2Ms.value_or(record.timeoutMs);
    if (record.lv1Ms && *record.lv1Ms < lv2)
        return {*record.lv1Ms, 1, true};
    return {lv2, 2, !record.fromDefaultLines || lv2 > 0};
}

std::vector<std::string> UnknownOf(const StageRecord& record) {
    if (!record.fromDefaultLines)
        return {};
    std::vector<std::string> unknown = {"begin"};
    if (record.state == StageState::kOpen)
        unknown.push_back("end");
    if (record.breachLevel == 0 && record.report != Report::kNone)
        unknown.push_back("level");
    if (record.timeoutMs == 0)
        unknown.push_back("time-out");
    return unknown;
}

std::string OutcomeText(const StageRecord& record) {
    std::string text;
    if (record.state == StageState::kDropped) {
        text = std::string("dropped by ") + logcontract::kFamilyEndMark;
    } else if (record.state == StageState::kOpen && !record.fromDefaultLines) {
        text = "still open";
    } else if (!Breached(record)) {
        text = record.fromDefaultLines ? "sampled while open" : "ok";
    } else {
        text = BreachText(record) + ", " + ReportText(record);
        if (record.realCostMs) {
            text += ", ended after " + std::to_string(*record.realCostMs) + " ms";
        } else if (record.realEnd) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                *record.realEnd - record.begun);
            text += ", ended after ~" + std::to_string(took.count()) + " ms";
        } else if (record.state == StageState::kTimedOut) {
            text += ", never ended";
        }
    }
    const std::vector<std::string> unknown = UnknownOf(record);
    if (!unknown.empty())
        text += " (not in the log without its debug lines: " + Joined(unknown) + ")";
    return text;
}

const char* OutcomeToken(const StageRecord& record) {
    if (record.state == StageState::kDropped)
        return "dropped";
    if (record.state == StageState::kOpen && !(record.fromDefaultLines && Breached(record)))
        return "open";
    if (!Breached(record))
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
        return record.report != Report::kNone ? "unknown" : "none";
    return record.breachLevel == 1 ? "lv1" : "lv2";
}

}  // namespace wdctool
