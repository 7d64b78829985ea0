#include "Json.h"

#include <cstdio>

#include "VisibleText.h"

namespace wdctool {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
    out += escape;
}

void AppendAscii(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
    }
    if (byte < 0x20 || byte == 0x7F) {
        AppendUnicodeEscape(out, byte);
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            AppendAscii(out, byte);
            ++at;
        } else if (const size_t length = Utf8SequenceLength(text.substr(at))) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            // As the text shows it: the four characters \xHH.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\\\x%02X", byte);
            out += escape;
            ++at;
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::AddString(std::string_view key, std::string_view value) {
    return AddRaw(key, JsonString(value));
}

JsonObject& JsonObject::AddInt(std::string_view key, int64_t value) {
    return AddRaw(key, std::to_string(value));
}

JsonObject& JsonObject::AddNumber(std::string_view key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return AddRaw(key, text);
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
    return AddRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    if (!mMembers.empty())
        mMembers += ",";
    mMembers += JsonString(key);
    mMembers += ":";
    mMembers += json;
    return *this;
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ",";
        out += values[i];
    }
    return out + "]";
}

std::string JsonStringArray(const std::vector<std::string>& texts) {
    std::vector<std::string> values;
    for (const std::string& text : texts)
        values.push_back(JsonString(text));
    return JsonArray(values);
}

}  // namespace wdctool
