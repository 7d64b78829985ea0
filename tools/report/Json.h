// Just enough JSON writing for the tool's outputs.

#ifndef WATCHDOGCDR_TOOLS_JSON_H
#define WATCHDOGCDR_TOOLS_JSON_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wdctool {

// `text` as a JSON string literal. Names are arbitrary bytes: valid UTF-8
// passes through, control characters are escaped, and a byte that is not
// part of valid UTF-8 becomes the four characters \xHH, as the text report
// shows it, so the output is always valid JSON.
std::string JsonString(std::string_view text);

// Builds one object, keys in the order added.
class JsonObject {
  public:
    JsonObject& AddString(std::string_view key, std::string_view value);
    JsonObject& AddInt(std::string_view key, int64_t value);
    JsonObject& AddNumber(std::string_view key, double value);
    JsonObject& AddBool(std::string_view key, bool value);
    JsonObject& AddRaw(std::string_view key, std::string_view json);  // an encoded value
    std::string Text() const { return "{" + mMembers + "}"; }

  private:
    std::string mMembers;
};

// An array of encoded values.
std::string JsonArray(const std::vector<std::string>& values);
std::string JsonStringArray(const std::vector<std::string>& texts);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_JSON_H
