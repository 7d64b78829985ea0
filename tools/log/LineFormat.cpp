#include "LineFormat.h"

namespace wdctool {
namespace {

// Where a "%s" may end is tried from the longest run down; a hostile line
// full of copies of the fixed text could make that quadratic, so a match
// gives up after this many tries and the line counts as not understood.
constexpr size_t kMatchBudget = 4096;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

LineFormat::LineFormat(std::string_view format, const char* operation) {
    std::string literal;
    bool operationLeft = operation != nullptr;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal += format[i];
            continue;
        }
        const size_t end = format.find_first_of("sdu%", i + 1);
        if (end == std::string_view::npos)
            break;
        i = end;
        if (format[end] == '%') {
            literal += '%';
            continue;
        }
        if (format[end] == 's' && operationLeft) {
            literal += operation;
            operationLeft = false;
            continue;
        }
        operationLeft = false;
        if (!literal.empty())
            mPieces.push_back({0, std::move(literal)});
        literal.clear();
        mPieces.push_back({format[end] == 's' ? 's' : 'd', ""});
    }
    if (!literal.empty())
        mPieces.push_back({0, std::move(literal)});
    if (!mPieces.empty() && mPieces.front().conversion == 0)
        mPrefix = mPieces.front().text;
}

bool LineFormat::Match(std::string_view text, std::vector<std::string_view>& fields) const {
    fields.clear();
    size_t budget = kMatchBudget;
    return MatchFrom(0, text, 0, fields, budget);
}

bool LineFormat::MatchFrom(size_t piece, std::string_view text, size_t at,
                           std::vector<std::string_view>& fields, size_t& budget) const {
    if (budget == 0)
        return false;
    --budget;
    if (piece == mPieces.size())
        return at == text.size();
    const Piece& p = mPieces[piece];
    if (p.conversion == 0) {
        return text.substr(at, p.text.size()) == p.text &&
               MatchFrom(piece + 1, text, at + p.text.size(), fields, budget);
    }
    if (p.conversion == 'd') {
        size_t end = at + (at < text.size() && text[at] == '-' ? 1 : 0);
        const size_t digits = end;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        if (end == digits)
            return false;
        fields.push_back(text.substr(at, end - at));
        if (MatchFrom(piece + 1, text, end, fields, budget))
            return true;
        fields.pop_back();
        return false;
    }
    // A "%s": the longest run first. When fixed text follows, a run can only
    // end where that text starts.
    const bool last = piece + 1 == mPieces.size();
    const std::string* next = last ? nullptr : &mPieces[piece + 1].text;
    size_t end = text.size();
    while (true) {
        if (next != nullptr && !next->empty()) {
            end = text.rfind(*next, end);
            if (end == std::string_view::npos || end < at)
                return false;
        }
        fields.push_back(text.substr(at, end - at));
        if (MatchFrom(piece + 1, text, end, fields, budget))
            return true;
        fields.pop_back();
        if (end == at || last || budget == 0)
            return false;
        --end;
    }
}

}  // namespace wdctool
