/*
 * Follows a bug report with one piece of state, the name of the open logcat section, so Keep must
 * be given the lines in order.
 */
#include "BugReportSections.h"

#include "TextPieces.h"

namespace wdctool {
namespace {

constexpr std::string_view kSectionMark = "------ ";

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view WithoutCarriageReturn(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// False too when `head` is cut before the second line's "== dumpstate:".
bool BugReportSections::IsBugReport(std::string_view head) {
    const size_t second = head.find('\n');
    return StartsWith(head, "=====") && second != std::string_view::npos &&
           StartsWith(head.substr(second + 1), "== dumpstate:");
}

bool BugReportSections::Keep(std::string_view text) {
    if (!StartsWith(text, kSectionMark))
        return !mSection.empty();
    // With a '\r' left on, the " ------" test below would fail and the header would go unseen.
    const std::string_view line = WithoutCarriageReturn(text);
    if (!mSection.empty() &&
        line.find("was the duration of '" + mSection + "'") != std::string_view::npos) {
        mSection.clear();
        return false;
    }
    // "------ NAME (command) ------": a new section, a logcat one or not.
    const size_t open = line.find(" (");
    // An end line naming another section is no header, even with " (" in that name, so it leaves
    // the open section as it is.
    const bool header = open != std::string_view::npos && EndsWith(line, " ------") &&
                        line.find("was the duration of") == std::string_view::npos;
    if (!header)
        return !mSection.empty();
    const std::string_view command = line.substr(open + 2);
    // In "------ SYSTEM LOG (logcat ...", `open` is 17 and the mark 7 long, which gives the 10
    // characters "SYSTEM LOG".
    mSection = StartsWith(command, "logcat ")
                   ? std::string(line.substr(kSectionMark.size(), open - kSectionMark.size()))
                   : std::string();
    return false;
}

}  // namespace wdctool
