// Log helpers shared by the watchdog tests: the lines the watchdog writes
// (tag "brindleDog") and the service's lines (tag "brindle").

#ifndef WATCHDOGCDR_TESTS_WATCHDOG_DOGLOG_H
#define WATCHDOGCDR_TESTS_WATCHDOG_DOGLOG_H

#include <WatchDog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace dogtest {

// The texts the watchdog logged, in order; every one of them must be at info priority.
inline std::vector<std::string> DogTexts(const testsupport::LogCapture& log) {
    std::vector<std::string> texts;
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.tag != "brindleDog")
            continue;
        EXPECT_EQ(line.priority, ANDROID_LOG_INFO) << line.text;
        texts.push_back(line.text);
    }
    return texts;
}

// A watchdog log text: every one carries this prefix.
inline std::string Dog(const std::string& text) {
    return "[WatchDogCdr]" + text;
}

inline bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Position of `text` in `texts`, or texts.size() when it is missing.
inline size_t IndexOf(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
}

// The DebugShow description of one entry.
inline std::string Described(const std::string& name) {
    const tarn::BrindleNode& node = tarn::WatchDog::mBrindleMap.at(name);
    return name + " , nodeId:" + std::to_string(*node.nodeId) +
           ", timeStamp:" + std::to_string(node.timeStamp);
}

// The service's ids of the timers it started under `name`, from its
// "start id=<id> name=<name> ..." lines, and of every timer it ended.
inline std::set<std::string> StartedTimerIds(const std::vector<std::string>& texts,
                                             const std::string& name) {
    const std::string start = "start id=";
    std::set<std::string> ids;
    for (const std::string& text : texts) {
        const size_t idEnd = text.find(' ', start.size());
        if (text.rfind(start, 0) == 0 &&
            text.compare(idEnd, name.size() + 7, " name=" + name + " ") == 0)
            ids.insert(text.substr(start.size(), idEnd - start.size()));
    }
    return ids;
}
inline std::set<std::string> EndedTimerIds(const std::vector<std::string>& texts) {
    const std::string end = "end id=";
    std::set<std::string> ids;
    for (const std::string& text : texts) {
        if (text.rfind(end, 0) == 0)
            ids.insert(text.substr(end.size()));
    }
    return ids;
}

inline int IdOf(const std::string& name) {
    return *tarn::WatchDog::mBrindleMap.at(name).nodeId;
}

}  // namespace dogtest

#endif  // WATCHDOGCDR_TESTS_WATCHDOG_DOGLOG_H
