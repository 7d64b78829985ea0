#include "EventTally.h"

#include <android/log.h>

#include <atomic>
#include <cstring>

namespace reliability {
namespace {

std::atomic<uint64_t> g_lines{0};
std::atomic<uint64_t> g_janks{0};
std::atomic<uint64_t> g_scanBreaches{0};
std::atomic<uint64_t> g_armed{0};
std::atomic<uint64_t> g_expired{0};

bool HasTag(const __android_logger_data* data, const char* tag) {
    return data->tag != nullptr && std::strcmp(data->tag, tag) == 0;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void CountLine(const __android_logger_data* data, const char* message) {
    g_lines.fetch_add(1, std::memory_order_relaxed);
    if (HasTag(data, "tarnlog")) {
        g_janks.fetch_add(1, std::memory_order_relaxed);
    } else if (HasTag(data, "brindle")) {
        if (StartsWith(message, "start id="))
            g_armed.fetch_add(1, std::memory_order_relaxed);
        else if (StartsWith(message, "expire id="))
            g_expired.fetch_add(1, std::memory_order_relaxed);
    } else if (std::strstr(message, "exceed error threshold") != nullptr) {
        g_scanBreaches.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void StartTally(int minimumPriority) {
    __android_log_set_logger(CountLine);
    __android_log_set_minimum_priority(minimumPriority);
}

Tally ReadTally() {
    return {g_lines.load(), g_janks.load(), g_scanBreaches.load(), g_armed.load(),
            g_expired.load()};
}

}  // namespace reliability
