// Reads the text of a scenario file (see the README's "Scenario files").
//
// A pure function: no I/O, no exceptions, no exit. Everything in the text is
// checked before a scenario is handed back, so a caller never has to run a
// scenario half-way to find its mistakes.

#ifndef WATCHDOGCDR_TOOLS_SCENARIOPARSER_H
#define WATCHDOGCDR_TOOLS_SCENARIOPARSER_H

#include <string>
#include <string_view>
#include <variant>

#include "Scenario.h"

namespace wdctool {

struct ParseError {
    std::string message;  // "file:line: what is wrong"
};

using ParseResult = std::variant<Scenario, ParseError>;

// `fileName` is used only in error messages.
ParseResult ParseScenario(std::string_view text, std::string_view fileName) noexcept;

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SCENARIOPARSER_H
