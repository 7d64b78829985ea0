// Fuzz target of the tool's reader of captured logs: any bytes, read as a
// log line by line, must neither crash nor throw, and what it counts must
// add up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CapturedLogDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t events = 0;
    wdctool::CapturedLogDecoder decoder({}, [&events](const wdctool::Event&) { ++events; });
    size_t lines = 0;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        decoder.Feed(text.substr(0, newline));
        ++lines;
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    decoder.Finish();
    if (decoder.LinesRead() != lines || decoder.LinesNotUnderstood() > lines)
        std::abort();
    if (decoder.LinesNotUnderstood() > 0 &&
        (decoder.FirstNotUnderstood() < 1 || decoder.FirstNotUnderstood() > lines))
        std::abort();
    for (const wdctool::StageRecord& record : decoder.Stages()) {
        if (record.stage.find('\0') != std::string::npos && record.stage.empty())
            std::abort();
    }
    (void)events;
    return 0;
}
