#include "DumpLines.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace brindle {
namespace {

struct ReasonName {
    SkipReason reason;
    const char* text;
};
constexpr ReasonName kReasons[] = {
    {SkipReason::kBlocksSignal, "blocks-signal"},
    {SkipReason::kInSignalWait, "in-sigwait"},
    {SkipReason::kZombie, "zombie"},
    {SkipReason::kNoAnswer, "no-answer"},
    {SkipReason::kGone, "gone"},
    {SkipReason::kSignalUnavailable, "signal-unavailable"},
    {SkipReason::kNoFrames, "no-frames"},
    {SkipReason::kNoThread, "no-thread"},
    {SkipReason::kStopped, "stopped"},
    {SkipReason::kUninterruptible, "uninterruptible"},
};

struct GapName {
    StackGap gap;
    const char* text;
};
constexpr GapName kGaps[] = {
    {StackGap::kStackUnmapped, "stack-unmapped"},
    {StackGap::kReadRefused, "read-refused"},
};

// The reason word of a dump end line whose threads could not be listed.
constexpr char kListFailed[] = "list-failed";

std::string FunctionField(const Frame& frame) {
    if (frame.function.empty())
        return "??";
    char offset[24];
    std::snprintf(offset, sizeof offset, "+0x%" PRIx64, frame.offset);
    return EscapeText(frame.function, false) + offset;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A note's key or value: EscapeText's, with the separators of the field too.
std::string EscapeNoteText(std::string_view text) {
    std::string escaped;
    for (const char c : EscapeText(text, true)) {
        if (c == ',')
            escaped += "%2C";
        else if (c == ':')
            escaped += "%3A";
        else
            escaped += c;
    }
    return escaped;
}

std::string NotesField(const NoteList& notes) {
    return notes.empty() ? "" : " notes=" + NotesText(notes);
}

// "k:v,k:v"; a pair without its ':' makes the field malformed.
std::optional<NoteList> ParseNotes(std::string_view field) {
    NoteList notes;
    while (!field.empty()) {
        const size_t comma = field.find(',');
        const std::string_view pair = field.substr(0, comma);
        const size_t colon = pair.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        notes.emplace_back(UnescapeText(pair.substr(0, colon)),
                           UnescapeText(pair.substr(colon + 1)));
        field.remove_prefix(comma == std::string_view::npos ? field.size() : comma + 1);
    }
    return notes;
}

// Reads "key=value" fields off the front of a line, one space apart; the last
// field of a line may run to its end.
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : mRest(text) {}

    bool Literal(std::string_view word) {
        if (mRest.substr(0, word.size()) != word)
            return false;
        mRest.remove_prefix(word.size());
        return true;
    }
    std::optional<std::string_view> Field(std::string_view key) {
        if (!Key(key))
            return std::nullopt;
        const size_t space = mRest.find(' ');
        const std::string_view value = mRest.substr(0, space);
        mRest.remove_prefix(space == std::string_view::npos ? mRest.size() : space + 1);
        return value;
    }
    std::optional<std::string_view> Last(std::string_view key) {
        if (!Key(key))
            return std::nullopt;
        const std::string_view value = mRest;
        mRest = {};
        return value;
    }
    template <typename T>
    std::optional<T> Number(std::string_view key, int base = 10) {
        const std::optional<std::string_view> value = Field(key);
        if (!value || value->empty() || value->size() > 20)
            return std::nullopt;
        const std::string digits(*value);
        char* end = nullptr;
        const unsigned long long number = std::strtoull(digits.c_str(), &end, base);
        if (*end != '\0' || HexDigit(digits[0]) < 0)  // no sign, no blank
            return std::nullopt;
        if (number > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(number);
    }
    // Whether the next field is `key`, which is then left to read.
    bool Next(std::string_view key) const {
        return mRest.size() > key.size() && mRest.substr(0, key.size()) == key &&
               mRest[key.size()] == '=';
    }
    bool AtEnd() const { return mRest.empty(); }

  private:
    bool Key(std::string_view key) {
        if (mRest.size() <= key.size() || mRest.substr(0, key.size()) != key ||
            mRest[key.size()] != '=') {
            return false;
        }
        mRest.remove_prefix(key.size() + 1);
        return true;
    }

    std::string_view mRest;
};

std::optional<uint64_t> PrefixedHex(std::string_view text) {
    if (text.size() != 18 || text.substr(0, 2) != "0x")
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text.substr(2)) {
        const int digit = HexDigit(c);
        if (digit < 0 || (c >= 'A' && c <= 'F'))
            return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

bool ParseFunction(std::string_view text, Frame& frame) {
    if (text == "??")
        return true;
    const size_t plus = text.rfind("+0x");
    if (plus == std::string_view::npos || plus == 0 || plus + 3 == text.size())
        return false;
    uint64_t offset = 0;
    for (const char c : text.substr(plus + 3)) {
        const int digit = HexDigit(c);
        if (digit < 0 || (c >= 'A' && c <= 'F') || offset >> 60 != 0)
            return false;
        offset = offset << 4 | static_cast<uint64_t>(digit);
    }
    frame.function = UnescapeText(text.substr(0, plus));
    frame.offset = offset;
    return true;
}

bool IsBuildId(std::string_view text) {
    for (const char c : text) {
        if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F'))
            return false;
    }
    return true;
}

std::optional<DumpBegin> ParseBegin(FieldReader& in) {
    DumpBegin line;
    const auto pid = in.Number<pid_t>("pid");
    const auto id = in.Number<int>("id");
    const auto threads = in.Number<size_t>("threads");
    const auto process = in.Field("process");
    const auto name = in.Last("name");
    if (!pid || !id || !threads || !process || !name)
        return std::nullopt;
    return DumpBegin{*pid, *id, *threads, UnescapeText(*process), UnescapeText(*name)};
}

std::optional<StackGap> GapOf(std::string_view text) {
    for (const GapName& known : kGaps) {
        if (text == known.text)
            return known.gap;
    }
    return std::nullopt;
}

// The optional "live=1" and "reason=<gap>" fields of a thread or sample
// begin line; false when a reason is there and not one of the gaps.
bool ParseStackMarks(FieldReader& in, bool& live, std::optional<StackGap>& gap) {
    live = in.Literal("live=1 ");
    if (!in.Next("reason"))
        return true;
    gap = GapOf(in.Field("reason").value_or(""));
    return gap.has_value();
}

std::string StackMarks(bool live, const std::optional<StackGap>& gap) {
    std::string marks = live ? " live=1" : "";
    if (gap)
        marks += std::string(" reason=") + GapText(*gap);
    return marks;
}

std::optional<DumpThread> ParseThread(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto state = in.Field("state");
    if (!tid || !state || state->size() != 1)
        return std::nullopt;
    DumpThread line;
    line.focus = in.Literal("focus=1 ");
    if (!ParseStackMarks(in, line.live, line.gap))
        return std::nullopt;
    if (const auto notes = in.Field("notes")) {
        std::optional<NoteList> list = ParseNotes(*notes);
        if (!list)
            return std::nullopt;
        line.notes = std::move(*list);
    }
    const auto name = in.Last("name");
    if (!name)
        return std::nullopt;
    line.tid = *tid;
    line.state = (*state)[0];
    line.name = UnescapeText(*name);
    return line;
}

std::optional<DumpKernelFrame> ParseKernelFrame(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto index = in.Number<size_t>("index");
    const auto function = in.Last("function");
    if (!tid || !index || !function || function->empty())
        return std::nullopt;
    return DumpKernelFrame{*tid, *index, UnescapeText(*function)};
}

std::optional<DumpSame> ParseSame(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto as = in.Number<pid_t>("as");
    if (!tid || !as || !in.AtEnd())
        return std::nullopt;
    return DumpSame{*tid, *as};
}

std::optional<SkipReason> ReasonOf(std::string_view text) {
    for (const ReasonName& known : kReasons) {
        if (text == known.text)
            return known.reason;
    }
    return std::nullopt;
}

std::optional<DumpSkipped> ParseSkipped(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto reason = in.Field("reason");
    if (!tid || !reason || !in.AtEnd() || !ReasonOf(*reason))
        return std::nullopt;
    return DumpSkipped{*tid, *ReasonOf(*reason)};
}

std::optional<SampleBegin> ParseSampleBegin(FieldReader& in) {
    SampleBegin line;
    const auto tid = in.Number<pid_t>("tid");
    if (!tid || !ParseStackMarks(in, line.live, line.gap))
        return std::nullopt;
    const auto label = in.Last("label");
    if (!label)
        return std::nullopt;
    line.tid = *tid;
    line.label = UnescapeText(*label);
    return line;
}

std::optional<SampleEnd> ParseSampleEnd(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto frames = in.Number<size_t>("frames");
    const auto us = in.Number<long long>("us");
    if (!tid || !frames || !us || !in.AtEnd())
        return std::nullopt;
    return SampleEnd{*tid, *frames, *us};
}

std::optional<SampleSkipped> ParseSampleSkipped(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto reason = in.Field("reason");
    const auto label = in.Last("label");
    if (!tid || !reason || !label || !ReasonOf(*reason))
        return std::nullopt;
    return SampleSkipped{*tid, *ReasonOf(*reason), UnescapeText(*label)};
}

std::optional<DumpEnd> ParseEnd(FieldReader& in) {
    const auto pid = in.Number<pid_t>("pid");
    const auto id = in.Number<int>("id");
    const auto threads = in.Number<size_t>("threads");
    const auto unwound = in.Number<size_t>("unwound");
    const auto skipped = in.Number<size_t>("skipped");
    const auto ms = in.Number<long long>("ms");
    const auto holdUs = in.Number<long long>("hold_us");
    if (!pid || !id || !threads || !unwound || !skipped || !ms || !holdUs)
        return std::nullopt;
    DumpEnd line{*pid, *id, *threads, *unwound, *skipped, *ms, *holdUs};
    if (in.Next("partial")) {
        const auto partial = in.Number<size_t>("partial");
        if (!partial || *partial == 0)
            return std::nullopt;
        line.partial = *partial;
    }
    if (in.Next("reason")) {
        const auto reason = in.Field("reason");
        const auto listErrno = in.Number<int>("errno");
        if (reason != kListFailed || !listErrno || *listErrno == 0)
            return std::nullopt;
        line.listErrno = *listErrno;
    }
    if (!in.AtEnd())
        return std::nullopt;
    return line;
}

template <typename Line, typename T>
std::optional<Line> LineOf(std::optional<T> parsed, std::optional<T> Line::*member) {
    if (!parsed)
        return std::nullopt;
    Line line;
    line.*member = std::move(parsed);
    return line;
}

}  // namespace

std::string NotesText(const NoteList& notes) {
    std::string text;
    for (size_t i = 0; i < notes.size(); ++i) {
        text += (i == 0 ? "" : ",") + EscapeNoteText(notes[i].first) + ":" +
                EscapeNoteText(notes[i].second);
    }
    return text;
}

std::string EscapeText(std::string_view text, bool escapeSpaces) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%' || (escapeSpaces && c == ' ')) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeText(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            plain += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::string PcText(uint64_t pc) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, pc);
    return text;
}

std::string BuildIdText(const uint8_t* bytes, size_t size) {
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

const char* ReasonText(SkipReason reason) {
    for (const ReasonName& known : kReasons) {
        if (known.reason == reason)
            return known.text;
    }
    return "unknown";
}

const char* GapText(StackGap gap) {
    for (const GapName& known : kGaps) {
        if (known.gap == gap)
            return known.text;
    }
    return "unknown";
}

std::string FormatLine(const DumpBegin& line) {
    return "dump begin pid=" + std::to_string(line.pid) + " id=" + std::to_string(line.timerId) +
           " threads=" + std::to_string(line.threads) +
           " process=" + EscapeText(line.process, true) +
           " name=" + EscapeText(line.timerName, false);
}

std::string FormatLine(const DumpThread& line) {
    return "dump thread tid=" + std::to_string(line.tid) + " state=" + std::string(1, line.state) +
           (line.focus ? " focus=1" : "") + StackMarks(line.live, line.gap) +
           NotesField(line.notes) + " name=" + EscapeText(line.name, false);
}

std::string FormatLine(const DumpKernelFrame& line) {
    return "dump kernel tid=" + std::to_string(line.tid) + " index=" + std::to_string(line.index) +
           " function=" + EscapeText(line.function, false);
}

std::string FormatFrameLine(std::string_view prefix, const DumpFrame& line) {
    const Frame& frame = line.frame;
    const std::string module = frame.module.empty() ? "??" : EscapeText(frame.module, true);
    return std::string(prefix) + " tid=" + std::to_string(line.tid) +
           " index=" + std::to_string(line.index) + " pc=" + PcText(frame.pc) +
           " rel_pc=" + PcText(frame.relativePc) + " module=" + module +
           " build_id=" + EscapeText(frame.buildId, true) +
           (frame.moduleChanged ? " module_changed=1" : "") +
           (frame.readRefused ? " reason=read-refused" : "") + " function=" + FunctionField(frame);
}

std::string FormatLine(const DumpFrame& line) {
    return FormatFrameLine("dump frame", line);
}

std::string FormatLine(const DumpSame& line) {
    return "dump same tid=" + std::to_string(line.tid) + " as=" + std::to_string(line.as);
}

std::string FormatLine(const DumpSkipped& line) {
    return "dump skipped tid=" + std::to_string(line.tid) + " reason=" + ReasonText(line.reason);
}

std::string FormatLine(const DumpEnd& line) {
    return "dump end pid=" + std::to_string(line.pid) + " id=" + std::to_string(line.timerId) +
           " threads=" + std::to_string(line.threads) + " unwound=" + std::to_string(line.unwound) +
           " skipped=" + std::to_string(line.skipped) + " ms=" + std::to_string(line.ms) +
           " hold_us=" + std::to_string(line.holdUs) +
           (line.partial != 0 ? " partial=" + std::to_string(line.partial) : "") +
           (line.listErrno != 0
                ? std::string(" reason=") + kListFailed + " errno=" + std::to_string(line.listErrno)
                : "");
}

std::string FormatLine(const SampleBegin& line) {
    return "sample begin tid=" + std::to_string(line.tid) + StackMarks(line.live, line.gap) +
           " label=" + EscapeText(line.label, false);
}

std::string FormatLine(const SampleEnd& line) {
    return "sample end tid=" + std::to_string(line.tid) + " frames=" + std::to_string(line.frames) +
           " us=" + std::to_string(line.us);
}

std::string FormatLine(const SampleSkipped& line) {
    return "sample skipped tid=" + std::to_string(line.tid) + " reason=" + ReasonText(line.reason) +
           " label=" + EscapeText(line.label, false);
}

std::optional<DumpFrame> ParseFrameLine(std::string_view prefix, std::string_view text) {
    FieldReader in(text);
    if (!in.Literal(prefix) || !in.Literal(" "))
        return std::nullopt;
    DumpFrame line;
    const auto tid = in.Number<pid_t>("tid");
    const auto index = in.Number<size_t>("index");
    const auto pc = in.Field("pc");
    const auto relPc = in.Field("rel_pc");
    const auto module = in.Field("module");
    const auto buildId = in.Field("build_id");
    line.frame.moduleChanged = in.Literal("module_changed=1 ");
    line.frame.readRefused = in.Literal("reason=read-refused ");
    const auto function = in.Last("function");
    if (!tid || !index || !pc || !relPc || !module || !buildId || !function)
        return std::nullopt;
    const auto pcValue = PrefixedHex(*pc);
    const auto relPcValue = PrefixedHex(*relPc);
    if (!pcValue || !relPcValue || !IsBuildId(*buildId) || !ParseFunction(*function, line.frame)) {
        return std::nullopt;
    }
    line.tid = *tid;
    line.index = *index;
    line.frame.pc = *pcValue;
    line.frame.relativePc = *relPcValue;
    line.frame.module = *module == "??" ? "" : UnescapeText(*module);
    line.frame.buildId = std::string(*buildId);
    return line;
}

std::optional<DumpLine> ParseDumpLine(std::string_view text) {
    FieldReader in(text);
    if (in.Literal("dump begin "))
        return LineOf(ParseBegin(in), &DumpLine::begin);
    if (in.Literal("dump thread "))
        return LineOf(ParseThread(in), &DumpLine::thread);
    if (in.Literal("dump kernel "))
        return LineOf(ParseKernelFrame(in), &DumpLine::kernelFrame);
    if (in.Literal("dump same "))
        return LineOf(ParseSame(in), &DumpLine::same);
    if (in.Literal("dump skipped "))
        return LineOf(ParseSkipped(in), &DumpLine::skipped);
    if (in.Literal("dump end "))
        return LineOf(ParseEnd(in), &DumpLine::end);
    return LineOf(ParseFrameLine("dump frame", text), &DumpLine::frame);
}

std::optional<SampleLine> ParseSampleLine(std::string_view text) {
    FieldReader in(text);
    if (in.Literal("sample begin "))
        return LineOf(ParseSampleBegin(in), &SampleLine::begin);
    if (in.Literal("sample end "))
        return LineOf(ParseSampleEnd(in), &SampleLine::end);
    if (in.Literal("sample skipped "))
        return LineOf(ParseSampleSkipped(in), &SampleLine::skipped);
    return LineOf(ParseFrameLine("sample frame", text), &SampleLine::frame);
}

}  // namespace brindle
