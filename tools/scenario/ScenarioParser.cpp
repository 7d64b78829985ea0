#include "ScenarioParser.h"

#include <cutils/properties.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "LineTokenizer.h"

namespace wdctool {
namespace {

constexpr size_t kThreadNameMax = 15;  // what the kernel keeps of a thread's name
constexpr size_t kPropertyValueLengthMax = PROPERTY_VALUE_MAX - 1;

struct Failure {
    int line;
    std::string message;
};

std::optional<int32_t> ReadInt32(const std::string& word) {
    int32_t value = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// A word of digits that does not fit: said so, rather than "not a number".
bool IsTooLarge(const std::string& word) {
    const size_t digits = word.size() - (word.rfind('-', 0) == 0 ? 1 : 0);
    return digits > 0 &&
           word.find_first_not_of("0123456789", word.size() - digits) == std::string::npos;
}

std::string NumberProblem(const std::string& what, const std::string& word,
                          const std::string& expected) {
    if (IsTooLarge(word))
        return what + "'" + word + "' is outside -2147483648..2147483647 ms";
    return what + "'" + word + "' is not " + expected;
}

bool IsThreadNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

std::optional<std::string> ThreadNameProblem(const std::string& name) {
    if (name.empty() || name.size() > kThreadNameMax) {
        return "thread name '" + name + "' must be 1 to 15 characters long";
    }
    for (const char c : name) {
        if (!IsThreadNameChar(c)) {
            return "thread name '" + name + "' may hold only letters, digits, '_', '-' and '.'";
        }
    }
    return std::nullopt;
}

std::optional<std::string> StageNameProblem(const std::string& stage) {
    if (stage.empty())
        return "the stage name is empty";
    // The library's log lines carry the name as a C string: a NUL would cut it.
    if (stage.find('\0') != std::string::npos)
        return "a stage name cannot hold \\x00";
    return std::nullopt;
}

std::optional<Outcome> ReadOutcome(const std::string& word) {
    for (const Outcome outcome :
         {Outcome::kOk, Outcome::kJank, Outcome::kBacktrace, Outcome::kDropped}) {
        if (word == OutcomeName(outcome))
            return outcome;
    }
    return std::nullopt;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view Trimmed(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

class Parser {
  public:
    explicit Parser(std::string_view text) : mLines(SplitLines(text)) {}

    std::optional<Failure> Run() {
        for (mIndex = 0; mIndex < mLines.size(); ++mIndex) {
            if (std::optional<Failure> failure = ReadLine())
                return failure;
        }
        return CheckWhole();
    }

    Scenario TakeScenario() { return std::move(mScenario); }

  private:
    int LineNumber() const { return static_cast<int>(mIndex) + 1; }

    Failure Fail(std::string message) const { return {LineNumber(), std::move(message)}; }

    std::optional<Failure> ReadLine() {
        Tokens tokens = TokenizeLine(mLines[mIndex]);
        if (!tokens.error.empty())
            return Fail(tokens.error);
        if (tokens.words.empty())
            return std::nullopt;
        const std::string keyword = tokens.words.front();
        const std::vector<std::string> args(tokens.words.begin() + 1, tokens.words.end());
        if (keyword == "config")
            return ReadConfig(args);
        if (keyword == "property")
            return ReadProperty(args);
        if (keyword == "thread")
            return ReadThread(args);
        if (keyword == "expect")
            return ReadExpectation(args);
        if (keyword == "begin" || keyword == "end" || keyword == "sleep" || keyword == "hang") {
            return ReadStep(keyword, args);
        }
        return Fail("unknown keyword '" + keyword +
                    "' (expected config, property, thread, begin, end, sleep, hang or expect)");
    }

    std::optional<Failure> ReadConfig(const std::vector<std::string>& args) {
        if (args.size() != 1)
            return Fail("usage: config FILE, or config <<WORD ... WORD");
        if (mScenario.config) {
            return Fail("a second config line; the first is on line " +
                        std::to_string(mScenario.config->line));
        }
        const std::string& source = args.front();
        if (source.empty())
            return Fail("the config file name is empty");
        if (source.rfind("<<", 0) != 0) {
            mScenario.config = ConfigSource{ConfigSource::Kind::kFile, source, LineNumber()};
            return std::nullopt;
        }
        return ReadInlineConfig(source.substr(2));
    }

    // The XML runs verbatim up to a line that holds only the closing word.
    std::optional<Failure> ReadInlineConfig(const std::string& closingWord) {
        if (closingWord.empty())
            return Fail("config << needs a closing word, as in config <<END");
        const int opening = LineNumber();
        std::string xml;
        for (++mIndex; mIndex < mLines.size(); ++mIndex) {
            if (Trimmed(mLines[mIndex]) == closingWord) {
                mScenario.config = ConfigSource{ConfigSource::Kind::kInline, xml, opening};
                return std::nullopt;
            }
            xml.append(mLines[mIndex]).append("\n");
        }
        return Failure{opening, "the config block has no closing line '" + closingWord + "'"};
    }

    std::optional<Failure> ReadProperty(const std::vector<std::string>& args) {
        if (args.size() != 2)
            return Fail("usage: property KEY VALUE");
        if (args[0].empty())
            return Fail("the property key is empty");
        if (args[1].size() > kPropertyValueLengthMax) {
            return Fail("the value of " + args[0] + " is longer than " +
                        std::to_string(kPropertyValueLengthMax) + " bytes");
        }
        mScenario.properties.push_back({args[0], args[1], LineNumber()});
        return std::nullopt;
    }

    std::optional<Failure> ReadThread(const std::vector<std::string>& args) {
        if (args.size() != 1)
            return Fail("usage: thread NAME");
        const std::string& name = args.front();
        if (std::optional<std::string> problem = ThreadNameProblem(name))
            return Fail(*problem);
        const auto [declared, isNew] = mThreadLines.emplace(name, LineNumber());
        if (!isNew) {
            return Fail("thread '" + name + "' is already declared on line " +
                        std::to_string(declared->second));
        }
        mScenario.threads.push_back({name, {}, LineNumber()});
        return std::nullopt;
    }

    std::optional<Failure> ReadStep(const std::string& keyword,
                                    const std::vector<std::string>& args) {
        if (mScenario.threads.empty()) {
            return Fail("'" + keyword + "' before any thread: start with a line 'thread NAME'");
        }
        std::optional<Step> step;
        if (std::optional<Failure> failure = ParseStep(keyword, args, step))
            return failure;
        if (step->kind == StepKind::kBegin)
            mBegunStages.insert(step->stage);
        mScenario.threads.back().steps.push_back(std::move(*step));
        return std::nullopt;
    }

    std::optional<Failure> ParseStep(const std::string& keyword,
                                     const std::vector<std::string>& args,
                                     std::optional<Step>& step) const {
        if (keyword == "begin")
            return ParseBegin(args, step);
        if (keyword == "end")
            return ParseEnd(args, step);
        return ParseWait(keyword, args, step);
    }

    // Does the current thread have a stage begun and not yet ended?
    bool InsideAStage() const {
        std::map<std::pair<std::string, bool>, int> open;
        for (const Step& step : mScenario.threads.back().steps) {
            if (step.kind == StepKind::kBegin)
                open[{step.stage, step.appendTid}] = 1;
            if (step.kind == StepKind::kEnd)
                open.erase({step.stage, step.appendTid});
        }
        return !open.empty();
    }

    // The optional last word "tid" asks for the thread-id suffix.
    std::optional<Failure> ReadTidWord(const std::vector<std::string>& args, size_t at,
                                       bool& appendTid) const {
        appendTid = args.size() > at;
        if (appendTid && args[at] != "tid") {
            return Fail("'" + args[at] + "' where only the word tid may stand");
        }
        return std::nullopt;
    }

    std::optional<Failure> ParseBegin(const std::vector<std::string>& args,
                                      std::optional<Step>& step) const {
        if (args.size() < 2 || args.size() > 3)
            return Fail("usage: begin STAGE TIMEOUT_MS [tid]");
        if (std::optional<std::string> problem = StageNameProblem(args[0]))
            return Fail(*problem);
        const std::optional<int32_t> timeout = ReadInt32(args[1]);
        if (!timeout)
            return Fail(NumberProblem("time-out ", args[1], "a whole number of ms"));
        bool appendTid = false;
        if (std::optional<Failure> failure = ReadTidWord(args, 2, appendTid))
            return failure;
        step = Step{StepKind::kBegin, args[0], *timeout, appendTid, {}, LineNumber()};
        return std::nullopt;
    }

    std::optional<Failure> ParseEnd(const std::vector<std::string>& args,
                                    std::optional<Step>& step) const {
        if (args.empty() || args.size() > 2)
            return Fail("usage: end STAGE [tid]");
        if (std::optional<std::string> problem = StageNameProblem(args[0]))
            return Fail(*problem);
        bool appendTid = false;
        if (std::optional<Failure> failure = ReadTidWord(args, 1, appendTid))
            return failure;
        step = Step{StepKind::kEnd, args[0], 0, appendTid, {}, LineNumber()};
        return std::nullopt;
    }

    std::optional<Failure> ParseWait(const std::string& keyword,
                                     const std::vector<std::string>& args,
                                     std::optional<Step>& step) const {
        if (args.size() != 1)
            return Fail("usage: " + keyword + " MS");
        const std::optional<int32_t> ms = ReadInt32(args[0]);
        if (!ms)
            return Fail(NumberProblem("", args[0], "a number of ms (0 or more)"));
        if (*ms < 0)
            return Fail("'" + args[0] + "' is not a number of ms (0 or more)");
        const StepKind kind = keyword == "sleep" ? StepKind::kSleep : StepKind::kHang;
        // A hang is shown by the dump of a stage of its own thread; outside
        // every stage nothing would ever dump it.
        if (kind == StepKind::kHang && !InsideAStage())
            return Fail("hang outside a stage: put it between a begin and its end on this thread");
        step = Step{kind, {}, 0, false, std::chrono::milliseconds(*ms), LineNumber()};
        return std::nullopt;
    }

    std::optional<Failure> ReadExpectation(const std::vector<std::string>& args) {
        if (args.size() != 2)
            return Fail("usage: expect ok|jank|backtrace|dropped STAGE");
        const std::optional<Outcome> outcome = ReadOutcome(args[0]);
        if (!outcome) {
            return Fail("unknown outcome '" + args[0] +
                        "' (expected ok, jank, backtrace or dropped)");
        }
        if (std::optional<std::string> problem = StageNameProblem(args[1]))
            return Fail(*problem);
        mScenario.expectations.push_back({*outcome, args[1], LineNumber()});
        return std::nullopt;
    }

    std::optional<Failure> CheckWhole() const {
        const int lastLine = std::max<int>(1, static_cast<int>(mLines.size()));
        if (mScenario.threads.empty())
            return Failure{lastLine, "no thread: nothing to run"};
        for (const ScenarioThread& thread : mScenario.threads) {
            if (thread.steps.empty()) {
                return Failure{thread.line, "thread '" + thread.name + "' has no steps"};
            }
        }
        return CheckExpectedStagesBegin();
    }

    // An expectation about a stage that nothing begins can never be met: a typo.
    std::optional<Failure> CheckExpectedStagesBegin() const {
        for (const Expectation& expectation : mScenario.expectations) {
            if (mBegunStages.count(expectation.stage) == 0) {
                return Failure{expectation.line,
                               "no thread begins stage '" + expectation.stage + "'"};
            }
        }
        return std::nullopt;
    }

    std::vector<std::string_view> mLines;
    size_t mIndex = 0;
    Scenario mScenario;
    std::map<std::string, int> mThreadLines;  // thread name to the line that declared it
    std::set<std::string> mBegunStages;
};

}  // namespace

ParseResult ParseScenario(std::string_view text, std::string_view fileName) noexcept {
    try {
        Parser parser(text);
        if (std::optional<Failure> failure = parser.Run()) {
            return ParseError{std::string(fileName) + ":" + std::to_string(failure->line) + ": " +
                              failure->message};
        }
        return parser.TakeScenario();
    } catch (const std::exception& error) {
        // Only allocation can throw here; the caller still gets an answer.
        return ParseError{std::string(fileName) + ": " + error.what()};
    }
}

}  // namespace wdctool
