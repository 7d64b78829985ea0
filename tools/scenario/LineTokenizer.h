// Splits one scenario line into words.
//
// Blanks (spaces, tabs) separate words and '#' outside quotes starts a comment.
// A word in double quotes may hold anything, blanks and '#' included, with
// \" \\ \t \n and \xHH (two hex digits, any byte) as escapes; a quoted word
// may also be empty.

#ifndef WATCHDOGCDR_TOOLS_LINETOKENIZER_H
#define WATCHDOGCDR_TOOLS_LINETOKENIZER_H

#include <string>
#include <string_view>
#include <vector>

namespace wdctool {

struct Tokens {
    std::vector<std::string> words;
    std::string error;  // empty when the line was read whole
};

Tokens TokenizeLine(std::string_view line);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LINETOKENIZER_H
