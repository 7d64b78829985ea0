#include "DumpFormat.h"

#include <cinttypes>
#include <cstdio>

namespace brindle {
namespace {

const char* ReasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::kBlocksSignal:
            return "blocks-signal";
        case SkipReason::kNoAnswer:
            return "no-answer";
        case SkipReason::kGone:
            return "gone";
        case SkipReason::kSignalUnavailable:
            return "signal-unavailable";
        case SkipReason::kSizeLimit:
            return "size-limit";
        case SkipReason::kNoFrames:
            return "no-frames";
    }
    return "unknown";
}

std::string Hex(uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

std::string FunctionField(const Frame& frame) {
    if (frame.function.empty())
        return "??";
    char offset[24];
    std::snprintf(offset, sizeof offset, "+0x%" PRIx64, frame.offset);
    return EscapeText(frame.function, false) + offset;
}

}  // namespace

std::string EscapeText(std::string_view text, bool escapeSpaces) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%' || (escapeSpaces && c == ' ')) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string BeginLine(pid_t pid, int timerId, size_t threads, std::string_view timerName) {
    return "dump begin pid=" + std::to_string(pid) + " id=" + std::to_string(timerId) +
           " threads=" + std::to_string(threads) + " name=" + EscapeText(timerName, false);
}

std::string ThreadLine(pid_t tid, char state, std::string_view name) {
    return "dump thread tid=" + std::to_string(tid) + " state=" + std::string(1, state) +
           " name=" + EscapeText(name, false);
}

std::string FrameLine(pid_t tid, size_t index, const Frame& frame) {
    const std::string module = frame.module.empty() ? "??" : EscapeText(frame.module, true);
    return "dump frame tid=" + std::to_string(tid) + " index=" + std::to_string(index) +
           " pc=" + Hex(frame.pc) + " rel_pc=" + Hex(frame.relativePc) + " module=" + module +
           " function=" + FunctionField(frame);
}

std::string SkippedLine(pid_t tid, SkipReason reason) {
    return "dump skipped tid=" + std::to_string(tid) + " reason=" + ReasonText(reason);
}

std::string EndLine(pid_t pid, int timerId, const DumpTotals& totals) {
    return "dump end pid=" + std::to_string(pid) + " id=" + std::to_string(timerId) +
           " threads=" + std::to_string(totals.threads) +
           " unwound=" + std::to_string(totals.unwound) +
           " skipped=" + std::to_string(totals.skipped) +
           " ms=" + std::to_string(totals.elapsed.count());
}

}  // namespace brindle
