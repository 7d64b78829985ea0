/*
 * Reads the calling thread's maps file into the caller's buffer and parses its lines. The parser
 * eats each line from the front, so the order of its Take calls must follow the order of the
 * fields. Names are views into that same buffer and hold only until it is read into again, resized
 * or freed.
 */
#include "OwnMaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace brindle {
namespace {

// A hexadecimal number at the front of `text`, which loses it and what
// follows up to `separator`.
uint64_t TakeHex(std::string_view& text, char separator) {
    uint64_t value = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] != separator; ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : 0;
        // Each digit shifts the value by four bits: "1f" gives 1, then 16 | 15 = 31.
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    // Drops the separator as well, or just the rest when the separator is missing.
    text.remove_prefix(std::min(text.size(), at + 1));
    return value;
}

uint64_t TakeDecimal(std::string_view& text) {
    uint64_t value = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    text.remove_prefix(at);
    return value;
}

}  // namespace

std::optional<std::string_view> ReadOwnMaps(std::vector<char>& buffer) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/maps", static_cast<int>(gettid()));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    constexpr size_t kLeastText = 64 * 1024;
    if (buffer.size() < kLeastText)
        buffer.resize(kLeastText);
    size_t used = 0;
    for (;;) {
        if (used == buffer.size())
            buffer.resize(buffer.size() * 2);
        const ssize_t n = read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    return std::string_view(buffer.data(), used);
}

MapsLine ParseMapsLine(std::string_view line) {
    MapsLine parsed;
    parsed.start = TakeHex(line, '-');
    parsed.end = TakeHex(line, ' ');
    // The four permission letters and their blank must be there; a shorter line keeps only its
    // addresses.
    if (line.size() < 5)
        return parsed;
    parsed.readable = line[0] == 'r';
    parsed.writable = line[1] == 'w';
    parsed.executable = line[2] == 'x';
    line.remove_prefix(5);
    parsed.offset = TakeHex(line, ' ');
    const uint64_t major = TakeHex(line, ':');
    const uint64_t minor = TakeHex(line, ' ');
    // Device "08:01" becomes 0x800000001.
    parsed.device = major << 32 | minor;
    parsed.inode = TakeDecimal(line);
    // Skips the padding before the name; what follows is kept to the line's end, blanks inside it
    // included.
    const size_t nameAt = line.find_first_not_of(' ');
    if (nameAt != std::string_view::npos)
        parsed.name = line.substr(nameAt);
    return parsed;
}

}  // namespace brindle
