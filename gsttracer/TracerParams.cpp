/*
 * Turns the tracer's parameter text into a TracerParams by having GStreamer parse it as a
 * structure. ParseTracerParams reads the two millisecond fields by name, then walks the fields
 * with ReadField, which fills the per-element time-outs and reports unknown names. A bad value
 * costs only itself: the earlier setting stays, a message joins the error text, and reading goes
 * on.
 */
#include "gsttracer/TracerParams.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace gsttracer {
namespace {

constexpr char kTimeoutField[] = "timeout-ms";
constexpr char kLv1Field[] = "jank-ms";
constexpr char kElementTimeoutsField[] = "element-timeouts";

// A whole positive decimal count of milliseconds; 0 when it is not one.
int MillisecondsOf(std::string_view text) {
    // Nine digits at most (999999999) fit an int, so atoi cannot overflow; a sign, a space or
    // "500ms" gives 0, which callers reject.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return 0;
    return std::atoi(std::string(text).c_str());
}

void AddError(std::string* error, const std::string& what) {
    if (!error->empty())
        *error += "; ";
    *error += what;
}

// "name:ms" entries separated by ';' or ','.
void ReadElementTimeouts(std::string_view list, TracerParams* params, std::string* error) {
    while (!list.empty()) {
        const size_t end = list.find_first_of(";,");
        const std::string_view entry = list.substr(0, end);
        // Without a separator the entry was the whole rest, so the list must become empty here:
        // npos + 1 wraps to 0 and would repeat it forever.
        list = end == list.npos ? std::string_view() : list.substr(end + 1);
        if (entry.empty())
            continue;
        // Splitting at the last colon lets a name hold colons: "a:b:500" gives "a:b" and 500.
        const size_t colon = entry.rfind(':');
        const int ms = colon == entry.npos ? 0 : MillisecondsOf(entry.substr(colon + 1));
        if (colon == 0 || ms <= 0) {
            AddError(error, std::string(kElementTimeoutsField) + ": '" + std::string(entry) +
                                "' is not element:milliseconds");
            continue;
        }
        // An element listed twice keeps its last time-out.
        params->elementTimeoutsMs[std::string(entry.substr(0, colon))] = ms;
    }
}

// A positive int field; `value` is left alone when the field is not one.
void ReadMilliseconds(const GstStructure* fields, const char* name, int* value,
                      std::string* error) {
    const GValue* field = gst_structure_get_value(fields, name);
    int ms = 0;
    // A bare number arrives as an int, a quoted one as a string; other types leave 0 and are
    // reported.
    if (G_VALUE_HOLDS_INT(field))
        ms = g_value_get_int(field);
    else if (G_VALUE_HOLDS_STRING(field))
        ms = MillisecondsOf(g_value_get_string(field));
    if (ms <= 0) {
        gchar* text = gst_value_serialize(field);
        AddError(error, std::string(name) + ": '" + (text != nullptr ? text : "") +
                            "' is not a positive number of milliseconds");
        g_free(text);
        return;
    }
    *value = ms;
}

gboolean ReadField(GQuark id, const GValue* value, gpointer data) {
    auto* read = static_cast<std::pair<TracerParams*, std::string*>*>(data);
    const char* name = g_quark_to_string(id);
    if (std::strcmp(name, kElementTimeoutsField) == 0 && G_VALUE_HOLDS_STRING(value))
        ReadElementTimeouts(g_value_get_string(value), read->first, read->second);
    else if (std::strcmp(name, kElementTimeoutsField) == 0)
        AddError(read->second, std::string(name) + " must be a string");
    else if (std::strcmp(name, kTimeoutField) != 0 && std::strcmp(name, kLv1Field) != 0)
        AddError(read->second, std::string("unknown parameter '") + name + "'");
    // TRUE keeps the walk going, so one bad field does not hide the next.
    return TRUE;
}

}  // namespace

int TracerParams::TimeoutOf(const std::string& element) const {
    const auto own = elementTimeoutsMs.find(element);
    return own != elementTimeoutsMs.end() ? own->second : timeoutMs;
}

TracerParams ParseTracerParams(const char* text, std::string* error) {
    TracerParams params;
    error->clear();
    if (text == nullptr || *text == '\0')
        return params;
    // The structure syntax wants a name first: "jank-ms=200" becomes "watchdogcdr,jank-ms=200".
    const std::string described = std::string("watchdogcdr,") + text;
    GstStructure* fields = gst_structure_from_string(described.c_str(), nullptr);
    if (fields == nullptr) {
        AddError(error, std::string("cannot read '") + text + "'");
        // A quoted list cut at ';' loses its closing quote, so an odd count earns the hint.
        if (std::count(described.begin(), described.end(), '"') % 2 != 0)
            AddError(error, "GST_TRACERS is cut at every ';': separate element-timeouts with ','");
        return params;
    }
    if (gst_structure_has_field(fields, kTimeoutField))
        ReadMilliseconds(fields, kTimeoutField, &params.timeoutMs, error);
    if (gst_structure_has_field(fields, kLv1Field))
        ReadMilliseconds(fields, kLv1Field, &params.lv1ThresholdMs, error);
    // The walk passes one pointer, so both targets travel as a pair.
    std::pair<TracerParams*, std::string*> read{&params, error};
    gst_structure_foreach(fields, ReadField, &read);
    gst_structure_free(fields);
    return params;
}

}  // namespace gsttracer
