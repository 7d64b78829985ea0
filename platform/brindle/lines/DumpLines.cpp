/*
 * Turns the records of a backtrace dump or sample into single text lines and parses such lines
 * back. Writing goes through the FormatLine overloads, which append fields in a fixed order to a
 * caller's string and escape free text as they go. Reading usually starts in ParseDumpLine or
 * ParseSampleLine, which pick a parser by the line's first words and hand it a FieldReader, a
 * cursor that moves forward with the fields read. The parsers expect fields in the order the
 * writers use, so a format change has to be made on both sides.
 */
#include "DumpLines.h"

#include <charconv>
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
// ReasonText and ReasonOf both search this table, so one entry serves writing and reading. A
// reason without an entry is written as "unknown", which ReasonOf does not accept back.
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
// The two-way table for gaps, searched by GapText and GapOf. Frame lines spell out
// reason=read-refused themselves in FormatFrameLine and ParseFrameLine, so changing the word here
// does not change it there.
constexpr GapName kGaps[] = {
    {StackGap::kStackUnmapped, "stack-unmapped"},
    {StackGap::kReadRefused, "read-refused"},
};

// The reason word of a dump end line whose threads could not be listed.
constexpr char kListFailed[] = "list-failed";

// Takes both cases and gives -1 for any other character. Parsers of fields that must be lower-case
// reject 'A' to 'F' on their own.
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
    // EscapeText runs first, so a '%' of the text is already %25 and the '%' signs added below are
    // not escaped again: "a:b,c" becomes "a%3Ab%2Cc", which UnescapeText undoes in one pass.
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

// The leading space is part of the result, so a thread without notes adds nothing at all to its
// line.
std::string NotesField(const NoteList& notes) {
    return notes.empty() ? "" : " notes=" + NotesText(notes);
}

// "k:v,k:v"; a pair without its ':' makes the field malformed.
std::optional<NoteList> ParseNotes(std::string_view field) {
    // Splitting comes before unescaping: a ',' or ':' inside a key or value is still %2C or %3A
    // here and cannot pass for a separator. An empty field gives an empty list, not a failure.
    NoteList notes;
    while (!field.empty()) {
        const size_t comma = field.find(',');
        const std::string_view pair = field.substr(0, comma);
        const size_t colon = pair.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        notes.emplace_back(UnescapeText(pair.substr(0, colon)),
                           UnescapeText(pair.substr(colon + 1)));
        // The last pair has no comma after it, so the whole rest is dropped; npos + 1 would wrap
        // to 0, remove nothing and loop forever.
        field.remove_prefix(comma == std::string_view::npos ? field.size() : comma + 1);
    }
    return notes;
}

// Reads "key=value" fields off the front of a line, one space apart; the last
// field of a line may run to its end.
class FieldReader {
  public:
    // Keeps a view, not a copy: the text must outlive the reader and the views that Field and Last
    // return.
    explicit FieldReader(std::string_view text) : mRest(text) {}

    // Consumes `word` only on a full match and otherwise leaves the position alone, so callers can
    // try one word after another or probe for an optional field.
    bool Literal(std::string_view word) {
        if (mRest.substr(0, word.size()) != word)
            return false;
        mRest.remove_prefix(word.size());
        return true;
    }
    // An absent key consumes nothing and gives nullopt, while "key=" with nothing after it gives
    // an empty value. Callers that need text must check for that themselves.
    std::optional<std::string_view> Field(std::string_view key) {
        if (!Key(key))
            return std::nullopt;
        // Ends the value at the first space, which is why values in mid-line are written with
        // their spaces escaped. The space is consumed too, leaving the reader at the next key.
        const size_t space = mRest.find(' ');
        const std::string_view value = mRest.substr(0, space);
        mRest.remove_prefix(space == std::string_view::npos ? mRest.size() : space + 1);
        return value;
    }
    // Takes everything left, spaces included, so it fits only the field that ends the line;
    // nothing can be read after it.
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
        // 20 characters hold the largest 64-bit value in decimal, 18446744073709551615.
        if (!value || value->empty() || value->size() > 20)
            return std::nullopt;
        // strtoull needs a terminated string, and the view points into the middle of a line.
        const std::string digits(*value);
        char* end = nullptr;
        const unsigned long long number = std::strtoull(digits.c_str(), &end, base);
        // strtoull would skip leading blanks and accept "-1" as a huge number, so the first
        // character must be a digit. Checking `end` turns away trailing text, as in "12ms".
        if (*end != '\0' || HexDigit(digits[0]) < 0)  // no sign, no blank
            return std::nullopt;
        // Checked before the cast, which would otherwise change the value: with a 32-bit pid_t,
        // 2147483648 is refused instead of turning negative.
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
        // The '=' must follow at once, so key "id" does not match "idx=3". The size test comes
        // first and keeps the index below within the text.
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
    // Exactly "0x" and 16 digits, the width AppendPc writes. 16 digits of 4 bits fill the 64-bit
    // value, so the shift below cannot lose any.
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
    // The mark of an unknown function: `frame` keeps its empty name and zero offset, and that
    // counts as success.
    if (text == "??")
        return true;
    // Searches from the end because the name itself may contain "+0x"; only the last one starts
    // the offset. A missing name or an offset without digits is malformed.
    const size_t plus = text.rfind("+0x");
    if (plus == std::string_view::npos || plus == 0 || plus + 3 == text.size())
        return false;
    uint64_t offset = 0;
    for (const char c : text.substr(plus + 3)) {
        const int digit = HexDigit(c);
        // Once the top four bits are in use, another shift would push them out, so a longer offset
        // is refused. "main+0x1c" goes through 1, then 1 * 16 + 12, giving offset 28.
        if (digit < 0 || (c >= 'A' && c <= 'F') || offset >> 60 != 0)
            return false;
        offset = offset << 4 | static_cast<uint64_t>(digit);
    }
    frame.function = UnescapeText(text.substr(0, plus));
    frame.offset = offset;
    return true;
}

// An empty text passes, since a module without a build id is written as "build_id=" with no value.
bool IsBuildId(std::string_view text) {
    for (const char c : text) {
        if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F'))
            return false;
    }
    return true;
}

std::optional<DumpBegin> ParseBegin(FieldReader& in) {
    DumpBegin line;
    // The fields are read in line order and checked together afterwards. That works because a
    // missing key consumes nothing and yields nullopt, which the one test below catches.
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
    // The trailing space belongs to the literal: another field must follow, as name= or label=
    // does. When the mark is absent nothing is consumed and `live` becomes false.
    live = in.Literal("live=1 ");
    // Peeking tells a line without a gap, which is fine, from one whose gap word is unknown, which
    // fails the whole line.
    if (!in.Next("reason"))
        return true;
    gap = GapOf(in.Field("reason").value_or(""));
    return gap.has_value();
}

std::optional<DumpThread> ParseThread(FieldReader& in) {
    const auto tid = in.Number<pid_t>("tid");
    const auto state = in.Field("state");
    if (!tid || !state || state->size() != 1)
        return std::nullopt;
    DumpThread line;
    // The optional fields are tried in the order FormatLine writes them: focus, live, reason,
    // notes. Out of that order, a field stays unread and the read of name= below fails.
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
    // AtEnd refuses lines with further fields, and an unknown reason word makes the line malformed
    // rather than mapping it to some default.
    if (!tid || !reason || !in.AtEnd() || !ReasonOf(*reason))
        return std::nullopt;
    return DumpSkipped{*tid, *ReasonOf(*reason)};
}

std::optional<SampleBegin> ParseSampleBegin(FieldReader& in) {
    SampleBegin line;
    const auto tid = in.Number<pid_t>("tid");
    // The marks stand between tid= and label=, so they have to be read before Last takes the rest
    // of the line.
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
    // FormatLine writes partial= only when it is not zero, so an explicit partial=0 is treated as
    // malformed.
    if (in.Next("partial")) {
        const auto partial = in.Number<size_t>("partial");
        if (!partial || *partial == 0)
            return std::nullopt;
        line.partial = *partial;
    }
    if (in.Next("reason")) {
        const auto reason = in.Field("reason");
        const auto listErrno = in.Number<int>("errno");
        // The word here is kListFailed, not one of kReasons, and it must come with a nonzero
        // errno, because zero in `listErrno` means that the threads were listed.
        if (reason != kListFailed || !listErrno || *listErrno == 0)
            return std::nullopt;
        line.listErrno = *listErrno;
    }
    if (!in.AtEnd())
        return std::nullopt;
    return line;
}

// Wraps a parser's result in a DumpLine or SampleLine with just the chosen member set. A failed
// parse stays nullopt, so callers never get a line with no member.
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
        // The separators are added after escaping and so stay bare: the pairs (job, "a b") and (k,
        // "x,y") give "job:a%20b,k:x%2Cy".
        text += (i == 0 ? "" : ",") + EscapeNoteText(notes[i].first) + ":" +
                EscapeNoteText(notes[i].second);
    }
    return text;
}

void AppendEscaped(std::string& out, std::string_view text, bool escapeSpaces) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters. As unsigned they pass through, so UTF-8 text stays as it is.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%' || (escapeSpaces && c == ' ')) {
            // Room for '%', two digits and the terminator; only the first three are appended. A
            // newline becomes %0A.
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out.append(code, 3);
        } else {
            out += c;
        }
    }
}

std::string EscapeText(std::string_view text, bool escapeSpaces) {
    std::string escaped;
    escaped.reserve(text.size());
    AppendEscaped(escaped, text, escapeSpaces);
    return escaped;
}

std::string UnescapeText(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, so this cannot fail. Decoded
        // characters are not looked at again: "%2541" gives "%41", not "A".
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

// Lower-case matters, as IsBuildId refuses capitals. The bytes 0x0a and 0xff give "0aff", and size
// 0 gives an empty string.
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

namespace {

// Appends `value` in decimal.
template <typename Integer>
void AppendNumber(std::string& out, Integer value) {
    // A 64-bit number takes at most 20 characters with its sign, so to_chars has room. It writes
    // no terminator, hence the append up to `written.ptr`.
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

void AppendPc(std::string& out, uint64_t pc) {
    // 18 characters and the terminator. The zero padding gives every pc the fixed width that
    // PrefixedHex insists on.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, pc);
    out.append(text, 18);
}

// Must keep live before reason, the order in which ParseStackMarks looks for them.
void AppendStackMarks(std::string& out, bool live, const std::optional<StackGap>& gap) {
    if (live)
        out += " live=1";
    if (gap)
        out.append(" reason=").append(GapText(*gap));
}

void AppendFunctionField(std::string& out, const Frame& frame) {
    if (frame.function.empty()) {
        out += "??";
        return;
    }
    AppendEscaped(out, frame.function, false);
    char offset[24];
    std::snprintf(offset, sizeof offset, "+0x%" PRIx64, frame.offset);
    out += offset;
}

// The line `line` as a string of its own, for callers that keep no buffer.
template <typename Line>
std::string Formatted(const Line& line) {
    std::string out;
    FormatLine(line, out);
    return out;
}

}  // namespace

// Like the other overloads with `out`, this appends without clearing and adds no newline; a caller
// that reuses its buffer has to empty it between lines.
void FormatLine(const DumpBegin& line, std::string& out) {
    out += "dump begin pid=";
    AppendNumber(out, line.pid);
    out += " id=";
    AppendNumber(out, line.timerId);
    out += " threads=";
    AppendNumber(out, line.threads);
    out += " process=";
    // Spaces are escaped here because another field follows. The timer name ends the line and may
    // keep its own.
    AppendEscaped(out, line.process, true);
    out += " name=";
    AppendEscaped(out, line.timerName, false);
}

void FormatLine(const DumpThread& line, std::string& out) {
    out += "dump thread tid=";
    AppendNumber(out, line.tid);
    out.append(" state=").push_back(line.state);
    if (line.focus)
        out += " focus=1";
    AppendStackMarks(out, line.live, line.gap);
    out += NotesField(line.notes);
    out += " name=";
    AppendEscaped(out, line.name, false);
}

void FormatLine(const DumpKernelFrame& line, std::string& out) {
    out += "dump kernel tid=";
    AppendNumber(out, line.tid);
    out += " index=";
    AppendNumber(out, line.index);
    out += " function=";
    AppendEscaped(out, line.function, false);
}

void FormatFrameLine(std::string_view prefix, const DumpFrame& line, std::string& out) {
    const Frame& frame = line.frame;
    out.append(prefix).append(" tid=");
    AppendNumber(out, line.tid);
    out += " index=";
    AppendNumber(out, line.index);
    out += " pc=";
    AppendPc(out, frame.pc);
    out += " rel_pc=";
    AppendPc(out, frame.relativePc);
    out += " module=";
    // An unknown module gets a visible mark, while an empty build id is left as an empty value;
    // ParseFrameLine turns both back into empty strings.
    if (frame.module.empty())
        out += "??";
    else
        AppendEscaped(out, frame.module, true);
    out += " build_id=";
    AppendEscaped(out, frame.buildId, true);
    if (frame.moduleChanged)
        out += " module_changed=1";
    if (frame.readRefused)
        out += " reason=read-refused";
    out += " function=";
    AppendFunctionField(out, frame);
}

void FormatLine(const DumpFrame& line, std::string& out) {
    FormatFrameLine("dump frame", line, out);
}

void FormatLine(const DumpSame& line, std::string& out) {
    out += "dump same tid=";
    AppendNumber(out, line.tid);
    out += " as=";
    AppendNumber(out, line.as);
}

void FormatLine(const DumpSkipped& line, std::string& out) {
    out += "dump skipped tid=";
    AppendNumber(out, line.tid);
    out.append(" reason=").append(ReasonText(line.reason));
}

void FormatLine(const DumpEnd& line, std::string& out) {
    out += "dump end pid=";
    AppendNumber(out, line.pid);
    out += " id=";
    AppendNumber(out, line.timerId);
    out += " threads=";
    AppendNumber(out, line.threads);
    out += " unwound=";
    AppendNumber(out, line.unwound);
    out += " skipped=";
    AppendNumber(out, line.skipped);
    out += " ms=";
    AppendNumber(out, line.ms);
    out += " hold_us=";
    AppendNumber(out, line.holdUs);
    // Optional fields come last and only when they say something, so an ordinary dump ends with
    // hold_us=.
    if (line.partial != 0) {
        out += " partial=";
        AppendNumber(out, line.partial);
    }
    if (line.listErrno != 0) {
        out.append(" reason=").append(kListFailed).append(" errno=");
        AppendNumber(out, line.listErrno);
    }
}

void FormatLine(const SampleBegin& line, std::string& out) {
    out += "sample begin tid=";
    AppendNumber(out, line.tid);
    AppendStackMarks(out, line.live, line.gap);
    out += " label=";
    AppendEscaped(out, line.label, false);
}

void FormatLine(const SampleEnd& line, std::string& out) {
    out += "sample end tid=";
    AppendNumber(out, line.tid);
    out += " frames=";
    AppendNumber(out, line.frames);
    out += " us=";
    AppendNumber(out, line.us);
}

void FormatLine(const SampleSkipped& line, std::string& out) {
    out += "sample skipped tid=";
    AppendNumber(out, line.tid);
    out.append(" reason=").append(ReasonText(line.reason));
    out += " label=";
    AppendEscaped(out, line.label, false);
}

std::string PcText(uint64_t pc) {
    std::string text;
    AppendPc(text, pc);
    return text;
}

std::string FormatFrameLine(std::string_view prefix, const DumpFrame& line) {
    std::string out;
    FormatFrameLine(prefix, line, out);
    return out;
}

// The overloads that return a string all go through Formatted to the appending ones, so each
// line's layout is written down once.
std::string FormatLine(const DumpBegin& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpThread& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpFrame& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpKernelFrame& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpSame& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpSkipped& line) {
    return Formatted(line);
}
std::string FormatLine(const DumpEnd& line) {
    return Formatted(line);
}
std::string FormatLine(const SampleBegin& line) {
    return Formatted(line);
}
std::string FormatLine(const SampleEnd& line) {
    return Formatted(line);
}
std::string FormatLine(const SampleSkipped& line) {
    return Formatted(line);
}

std::optional<DumpFrame> ParseFrameLine(std::string_view prefix, std::string_view text) {
    FieldReader in(text);
    // The space is matched apart from the prefix, so "dump frames" is not taken for "dump frame".
    if (!in.Literal(prefix) || !in.Literal(" "))
        return std::nullopt;
    DumpFrame line;
    const auto tid = in.Number<pid_t>("tid");
    const auto index = in.Number<size_t>("index");
    const auto pc = in.Field("pc");
    const auto relPc = in.Field("rel_pc");
    const auto module = in.Field("module");
    const auto buildId = in.Field("build_id");
    // Both flags sit between build_id= and function=, in this order, and each literal includes the
    // space before the next field.
    line.frame.moduleChanged = in.Literal("module_changed=1 ");
    line.frame.readRefused = in.Literal("reason=read-refused ");
    const auto function = in.Last("function");
    if (!tid || !index || !pc || !relPc || !module || !buildId || !function)
        return std::nullopt;
    const auto pcValue = PrefixedHex(*pc);
    const auto relPcValue = PrefixedHex(*relPc);
    // The texts are checked only after all fields were found. ParseFunction fills in `line.frame`
    // directly, but a failure drops the whole line, so no half-filled frame gets out.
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
    // A literal that does not match leaves the reader at the start for the next try. Once one
    // matches, the kind is settled: if its parser fails, the result is nullopt and no other kind
    // is tried.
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
    // ParseFrameLine checks the prefix itself and so gets the whole text; a line of no known kind
    // also ends here and comes back as nullopt.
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
    // Sample frames share the dump's frame parser and differ only in the prefix, so a new frame
    // field reaches both kinds of line.
    return LineOf(ParseFrameLine("sample frame", text), &SampleLine::frame);
}

}  // namespace brindle
