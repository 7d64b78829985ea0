// Reads back a line that printf wrote with a known format, without regular
// expressions: a line may be a megabyte long and come in by the million.
// Each "%d"/"%ld" reads a decimal integer; each "%s" any run of bytes, the
// longest that leaves the fixed rest of the line intact, so a name may hold
// any byte, the format's own text included.

#ifndef WATCHDOGCDR_TOOLS_LINEFORMAT_H
#define WATCHDOGCDR_TOOLS_LINEFORMAT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wdctool {

class LineFormat {
  public:
    // A leading "%s" is taken to be `operation` when one is given: the lines
    // that name the operation writing them.
    explicit LineFormat(std::string_view format, const char* operation = nullptr);

    // The fixed text every matching line starts with.
    const std::string& Prefix() const { return mPrefix; }
    bool HasFields() const { return mPieces.size() > 1 || mPrefix.empty(); }
    // True when `text` is a line of this format, with the text of each
    // conversion in `fields`.
    bool Match(std::string_view text, std::vector<std::string_view>& fields) const;

  private:
    struct Piece {
        char conversion;  // 0 for fixed text, 'd' or 's'
        std::string text;
    };
    bool MatchFrom(size_t piece, std::string_view text, size_t at,
                   std::vector<std::string_view>& fields, size_t& budget) const;

    std::vector<Piece> mPieces;
    std::string mPrefix;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LINEFORMAT_H
