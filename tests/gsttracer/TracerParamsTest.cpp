// What the tracer reads from its "params" string.

#include "gsttracer/TracerParams.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace gsttracertest {
namespace {

using gsttracer::ParseTracerParams;
using gsttracer::TracerParams;

// One input with the complete result expected of it: fields that the text does not set must hold
// their defaults, and an empty map means that no element has its own time-out.
struct ParamsCase {
    const char* text;
    int timeoutMs;
    int lv1ThresholdMs;
    std::map<std::string, int> elementTimeoutsMs;
    const char* error;  // a part of the error, "" for none
};

TEST(TracerParamsTest, ReadsEachParameterAndNamesWhatItCannotRead) {
    gst_init(nullptr, nullptr);
    const int kDefault = gsttracer::kDefaultTimeoutMs;
    const int kBuiltIn = gsttracer::kBuiltInLv1;
    // Bad input costs only the part that is bad. In "identity0:500,queue0" the first entry still
    // yields 500 while the error names queue0, and "timeout-ms=0" leaves the default in place. A
    // trailing comma adds neither an entry nor an error. Of the three bad entries in
    // ":500,x:0,y:99999999999", only the first one's message is checked, but the empty map shows
    // that none was stored.
    const ParamsCase cases[] = {
        {nullptr, kDefault, kBuiltIn, {}, ""},
        {"", kDefault, kBuiltIn, {}, ""},
        {"timeout-ms=2000", 2000, kBuiltIn, {}, ""},
        {"timeout-ms=2000,jank-ms=150", 2000, 150, {}, ""},
        {"element-timeouts=\"identity0:500;x264enc0:3000\"",
         kDefault,
         kBuiltIn,
         {{"identity0", 500}, {"x264enc0", 3000}},
         ""},
        {"element-timeouts=\"identity0:500,x264enc0:3000,\"",
         kDefault,
         kBuiltIn,
         {{"identity0", 500}, {"x264enc0", 3000}},
         ""},
        // An element name may hold a colon; the last one separates.
        {"element-timeouts=\"a:b:700\"", kDefault, kBuiltIn, {{"a:b", 700}}, ""},
        {"timeout-ms=0", kDefault, kBuiltIn, {}, "timeout-ms: '0' is not a positive"},
        {"timeout-ms=-5", kDefault, kBuiltIn, {}, "timeout-ms: '-5' is not a positive"},
        {"jank-ms=soon", kDefault, kBuiltIn, {}, "jank-ms: 'soon' is not a positive"},
        {"timeout-ms=2000,lag=1", 2000, kBuiltIn, {}, "unknown parameter 'lag'"},
        {"element-timeouts=\"identity0:500,queue0\"",
         kDefault,
         kBuiltIn,
         {{"identity0", 500}},
         "'queue0' is not element:milliseconds"},
        {"element-timeouts=\":500,x:0,y:99999999999\"",
         kDefault,
         kBuiltIn,
         {},
         "':500' is not element:milliseconds"},
        {"element-timeouts=7", kDefault, kBuiltIn, {}, "element-timeouts must be a string"},
        // What GStreamer 1.22 hands over of element-timeouts="a:1;b:2".
        {"element-timeouts=\"a:1", kDefault, kBuiltIn, {}, "separate element-timeouts with ','"},
        {"=,=", kDefault, kBuiltIn, {}, "cannot read '=,='"},
    };
    for (const ParamsCase& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // Starts non-empty so that a successful parse has to clear it; a parser that wrote only on
        // failure would fail the cases that expect no error.
        std::string error = "left over";
        const TracerParams params = ParseTracerParams(c.text, &error);
        EXPECT_EQ(params.timeoutMs, c.timeoutMs);
        EXPECT_EQ(params.lv1ThresholdMs, c.lv1ThresholdMs);
        EXPECT_EQ(params.elementTimeoutsMs, c.elementTimeoutsMs);
        // No error needs an exact comparison: searching for an empty string succeeds at position 0
        // in whatever text is there, so find would accept any message.
        if (*c.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Fills the fields directly, without the parser, to test the lookup alone: identity0 gets its own
// 40, while identity1 and the empty name, neither of them in the map, fall back to 900.
TEST(TracerParamsTest, AnElementWithoutItsOwnTimeOutTakesTheDefault) {
    TracerParams params;
    params.timeoutMs = 900;
    params.elementTimeoutsMs["identity0"] = 40;
    EXPECT_EQ(params.TimeoutOf("identity0"), 40);
    EXPECT_EQ(params.TimeoutOf("identity1"), 900);
    EXPECT_EQ(params.TimeoutOf(""), 900);
}

}  // namespace
}  // namespace gsttracertest
