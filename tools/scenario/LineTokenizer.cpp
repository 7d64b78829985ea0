#include "LineTokenizer.h"

#include <cstddef>
#include <optional>

namespace wdctool {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

class Reader {
  public:
    explicit Reader(std::string_view line) : mLine(line) {}

    Tokens Run() {
        Tokens tokens;
        while (SkipBlanks() && mLine[mAt] != '#') {
            std::string word;
            if (!ReadWord(word)) {
                tokens.error = mError;
                return tokens;
            }
            tokens.words.push_back(std::move(word));
        }
        return tokens;
    }

  private:
    // True while there is something left after the blanks.
    bool SkipBlanks() {
        while (mAt < mLine.size() && IsBlank(mLine[mAt]))
            ++mAt;
        return mAt < mLine.size();
    }

    bool ReadWord(std::string& word) {
        if (mLine[mAt] == '"')
            return ReadQuoted(word);
        while (mAt < mLine.size() && !IsBlank(mLine[mAt])) {
            if (mLine[mAt] == '"')
                return Fail("a quote inside a word; quote the whole word");
            word += mLine[mAt++];
        }
        return true;
    }

    bool ReadQuoted(std::string& word) {
        ++mAt;  // the opening quote
        while (mAt < mLine.size()) {
            const char c = mLine[mAt++];
            if (c == '"')
                return EndOfQuoted();
            if (c != '\\') {
                word += c;
            } else if (!ReadEscape(word)) {
                return false;
            }
        }
        return Fail("unterminated quoted word");
    }

    // A closing quote must end the word, or "a"b would silently read as ab.
    bool EndOfQuoted() {
        if (mAt < mLine.size() && !IsBlank(mLine[mAt]) && mLine[mAt] != '#') {
            return Fail("text right after a closing quote");
        }
        return true;
    }

    bool ReadEscape(std::string& word) {
        if (mAt >= mLine.size())
            return Fail("unterminated quoted word");
        const char c = mLine[mAt++];
        switch (c) {
            case '"':
            case '\\':
                word += c;
                return true;
            case 't':
                word += '\t';
                return true;
            case 'n':
                word += '\n';
                return true;
            case 'x':
                return ReadHexByte(word);
            default:
                return Fail(std::string("unknown escape \\") + c);
        }
    }

    bool ReadHexByte(std::string& word) {
        const std::optional<int> high = mAt < mLine.size() ? HexDigit(mLine[mAt]) : std::nullopt;
        const std::optional<int> low =
            mAt + 1 < mLine.size() ? HexDigit(mLine[mAt + 1]) : std::nullopt;
        if (!high || !low)
            return Fail("\\x needs two hex digits");
        word += static_cast<char>(*high * 16 + *low);
        mAt += 2;
        return true;
    }

    bool Fail(std::string message) {
        mError = std::move(message);
        return false;
    }

    std::string_view mLine;
    size_t mAt = 0;
    std::string mError;
};

}  // namespace

Tokens TokenizeLine(std::string_view line) {
    return Reader(line).Run();
}

}  // namespace wdctool
