#include "VisibleText.h"

#include <cstdio>

namespace wdctool {

std::string VisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            visible += escape;
        } else {
            visible += c;
        }
    }
    return visible;
}

}  // namespace wdctool
