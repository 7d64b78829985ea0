#include "Json.h"

#include <cstdio>

namespace wdctool {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool overlong =
        (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF)
        return 0;
    return length;
}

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
            AppendUnicodeEscape(out, byte);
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
