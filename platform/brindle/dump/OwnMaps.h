// The mappings of the process as the calling thread's /proc entry lists
// them: the process's own entry (/proc/self/maps) is empty once its main
// thread has exited, while the other threads run on.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_OWNMAPS_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_OWNMAPS_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindle {

// "start-end perms offset major:minor inode   name".
struct MapsLine {
    uint64_t start = 0;
    uint64_t end = 0;  // one past the last byte
    bool readable = false;
    bool writable = false;
    bool executable = false;
    uint64_t offset = 0;
    uint64_t device = 0;  // major << 32 | minor
    uint64_t inode = 0;
    std::string_view name;  // empty for an anonymous mapping
};

// The whole file, read into `buffer`, which keeps its storage for the next
// read; nothing when the file cannot be opened.
std::optional<std::string_view> ReadOwnMaps(std::vector<char>& buffer);

MapsLine ParseMapsLine(std::string_view line);

// Calls `each` with every line of `text`, as ReadOwnMaps gave it.
template <typename Each>
void ForEachMapsLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        each(ParseMapsLine(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_OWNMAPS_H
