#include <gtest/gtest.h>

#include <string>

#include "ScenarioParser.h"

namespace wdctool {
namespace {

std::string ErrorOf(const std::string& text) {
    const ParseResult result = ParseScenario(text, "bad.wdc");
    const ParseError* error = std::get_if<ParseError>(&result);
    return error != nullptr ? error->message : "(parsed)";
}

Scenario Parsed(const std::string& text) {
    ParseResult result = ParseScenario(text, "good.wdc");
    if (const ParseError* error = std::get_if<ParseError>(&result)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<Scenario>(result);
}

TEST(ScenarioParserTest, ReadsEveryKindOfLine) {
    const Scenario scenario = Parsed(
        "# a comment line\n"
        "property vendor.camera.WatchDogCdr.ConfigEnable true\n"
        "config <<XML\n"
        "<Stages LoopPeriodInMs=\"500\">\n"
        "  <Stage StageName=\"Plugin:Heron\" lv1=\"100\" lv2=\"900\" lv3=\"0\"/>\n"
        "</Stages>\n"
        "   XML\n"
        "thread plugin   # trailing comment\n"
        "  begin Plugin:Heron 1000 tid\n"
        "  hang 5000\n"
        "  end Plugin:Heron tid\n"
        "thread post\r\n"
        "  begin \"odd \\\"name\\\" #\\x01\\\\\" -5\n"
        "  sleep 0\n"
        "  end \"odd \\\"name\\\" #\\x01\\\\\"\n"
        "expect backtrace Plugin:Heron\n");
    ASSERT_TRUE(scenario.config);
    EXPECT_EQ(scenario.config->kind, ConfigSource::Kind::kInline);
    EXPECT_EQ(scenario.config->text,
              "<Stages LoopPeriodInMs=\"500\">\n"
              "  <Stage StageName=\"Plugin:Heron\" lv1=\"100\" lv2=\"900\" lv3=\"0\"/>\n"
              "</Stages>\n");
    ASSERT_EQ(scenario.properties.size(), 1u);
    EXPECT_EQ(scenario.properties[0].key, "vendor.camera.WatchDogCdr.ConfigEnable");
    EXPECT_EQ(scenario.properties[0].value, "true");

    ASSERT_EQ(scenario.threads.size(), 2u);
    const ScenarioThread& plugin = scenario.threads[0];
    EXPECT_EQ(plugin.name, "plugin");
    ASSERT_EQ(plugin.steps.size(), 3u);
    EXPECT_EQ(plugin.steps[0].kind, StepKind::kBegin);
    EXPECT_EQ(plugin.steps[0].stage, "Plugin:Heron");
    EXPECT_EQ(plugin.steps[0].timeoutMs, 1000);
    EXPECT_TRUE(plugin.steps[0].appendTid);
    EXPECT_EQ(plugin.steps[0].line, 9);
    EXPECT_EQ(plugin.steps[1].kind, StepKind::kHang);
    EXPECT_EQ(plugin.steps[1].duration, std::chrono::milliseconds(5000));
    EXPECT_EQ(plugin.steps[2].kind, StepKind::kEnd);
    EXPECT_TRUE(plugin.steps[2].appendTid);

    const ScenarioThread& post = scenario.threads[1];
    EXPECT_EQ(post.name, "post");
    ASSERT_EQ(post.steps.size(), 3u);
    EXPECT_EQ(post.steps[0].stage, "odd \"name\" #\x01\\");
    EXPECT_EQ(post.steps[0].timeoutMs, -5);
    EXPECT_FALSE(post.steps[0].appendTid);
    EXPECT_EQ(post.steps[1].kind, StepKind::kSleep);
    EXPECT_EQ(post.steps[2].stage, post.steps[0].stage);

    ASSERT_EQ(scenario.expectations.size(), 1u);
    EXPECT_EQ(scenario.expectations[0].outcome, Outcome::kBacktrace);
    EXPECT_EQ(scenario.expectations[0].stage, "Plugin:Heron");
    EXPECT_EQ(scenario.expectations[0].line, 16);
}

TEST(ScenarioParserTest, ConfigFileIsKeptAsWritten) {
    const Scenario scenario = Parsed("config ../configs/slow.xml\nthread t\n  sleep 1\n");
    ASSERT_TRUE(scenario.config);
    EXPECT_EQ(scenario.config->kind, ConfigSource::Kind::kFile);
    EXPECT_EQ(scenario.config->text, "../configs/slow.xml");
}

TEST(ScenarioParserTest, RefusesBadTextWithFileLineAndReason) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "bad.wdc:1: no thread: nothing to run"},
        {"# only a comment\n\n", "bad.wdc:2: no thread: nothing to run"},
        {"frobnicate now",
         "bad.wdc:1: unknown keyword 'frobnicate' (expected config, property, "
         "thread, begin, end, sleep, hang or expect)"},
        {"begin A 100", "bad.wdc:1: 'begin' before any thread: start with a line 'thread NAME'"},
        {"thread t\nbegin A soon", "bad.wdc:2: time-out 'soon' is not a whole number of ms"},
        {"thread t\nbegin A 2147483648",
         "bad.wdc:2: time-out '2147483648' is outside -2147483648..2147483647 ms"},
        {"thread t\nbegin A 99999999999",
         "bad.wdc:2: time-out '99999999999' is outside -2147483648..2147483647 ms"},
        {"thread t\nhang 0",
         "bad.wdc:2: hang outside a stage: put it between a begin and its end "
         "on this thread"},
        {"thread t\nbegin A 10\nend A\nhang 5",
         "bad.wdc:4: hang outside a stage: put it between a begin and its end on this thread"},
        {"thread t\nbegin A 100 tdi", "bad.wdc:2: 'tdi' where only the word tid may stand"},
        {"thread t\nbegin A", "bad.wdc:2: usage: begin STAGE TIMEOUT_MS [tid]"},
        {"thread t\nend", "bad.wdc:2: usage: end STAGE [tid]"},
        {"thread t\nend A tid tid", "bad.wdc:2: usage: end STAGE [tid]"},
        {"thread t\nbegin \"\" 100", "bad.wdc:2: the stage name is empty"},
        {"thread t\nbegin \"a\\x00b\" 100", "bad.wdc:2: a stage name cannot hold \\x00"},
        {"thread t\nbegin \"open 100", "bad.wdc:2: unterminated quoted word"},
        {"thread t\nbegin \"a\"b 100", "bad.wdc:2: text right after a closing quote"},
        {"thread t\nbegin a\"b\" 100", "bad.wdc:2: a quote inside a word; quote the whole word"},
        {"thread t\nbegin \"\\q\" 100", "bad.wdc:2: unknown escape \\q"},
        {"thread t\nbegin \"\\x4\" 100", "bad.wdc:2: \\x needs two hex digits"},
        {"thread t\nsleep -5", "bad.wdc:2: '-5' is not a number of ms (0 or more)"},
        {"thread t\nhang 1.5", "bad.wdc:2: '1.5' is not a number of ms (0 or more)"},
        {"thread t\nsleep", "bad.wdc:2: usage: sleep MS"},
        {"thread t\nsleep 1\nthread t\nsleep 1",
         "bad.wdc:3: thread 't' is already declared on line 1"},
        {"thread a-name-of-sixteen",
         "bad.wdc:1: thread name 'a-name-of-sixteen' must be 1 to 15 "
         "characters long"},
        {"thread \"two words\"",
         "bad.wdc:1: thread name 'two words' may hold only letters, "
         "digits, '_', '-' and '.'"},
        {"thread t\nthread u\nsleep 1", "bad.wdc:1: thread 't' has no steps"},
        {"thread t\nbegin A 1\nexpect jank B", "bad.wdc:3: no thread begins stage 'B'"},
        {"thread t\nbegin A 1\nexpect slow A",
         "bad.wdc:3: unknown outcome 'slow' (expected ok, jank, backtrace or dropped)"},
        {"config <<END\n<Root/>\nthread t\nsleep 1",
         "bad.wdc:1: the config block has no closing line 'END'"},
        {"config <<", "bad.wdc:1: config << needs a closing word, as in config <<END"},
        {"config a.xml\nconfig b.xml", "bad.wdc:2: a second config line; the first is on line 1"},
        {"property key", "bad.wdc:1: usage: property KEY VALUE"},
        {"property \"\" 1", "bad.wdc:1: the property key is empty"},
        {"property k 0123456789012345678901234567890123456789012345678901234567890123456789"
         "012345678901234567890123",
         "bad.wdc:1: the value of k is longer than 91 bytes"},
        // The whole file is checked: a mistake on the last line refuses it all.
        {"thread t\nbegin A 100\nsleep 10\nend A\nbogus",
         "bad.wdc:5: unknown keyword 'bogus' "
         "(expected config, property, thread, "
         "begin, end, sleep, hang or expect)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf(c.text), c.message);
    }
}

}  // namespace
}  // namespace wdctool
