// Small questions about text that several layers of the tool ask.

#ifndef WATCHDOGCDR_TOOLS_TEXTPIECES_H
#define WATCHDOGCDR_TOOLS_TEXTPIECES_H

#include <string_view>

namespace wdctool {

inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The file name of a path: what follows its last '/'.
inline std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TEXTPIECES_H
