// The conversion must return what std::stoi(text, nullptr, 10) returns, and
// refuse exactly where std::stoi throws; each case is checked against both.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/DecimalValue.h"

namespace {

std::optional<int32_t> WhatStoiGives(const std::string& text) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::logic_error&) {  // invalid_argument and out_of_range
        return std::nullopt;
    }
}

struct Conversion {
    const char* text;
    std::optional<int32_t> value;
};

TEST(WatchDogCdrConfigDecimalTest, ConvertsLikeStoiWithoutThrowing) {
    const Conversion conversions[] = {
        // accepted, with whatever follows the digits ignored
        {"0", 0},
        {"-0", 0},
        {"200", 200},
        {"200abc", 200},
        {"  -5", -5},
        {"+7", 7},
        {" \t\n\v\f\r9", 9},
        {"12 34", 12},
        {"0x1F", 0},
        {"1e3", 1},
        {"3.9", 3},
        {"-12-3", -12},
        {"0000000000000000000000042", 42},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // refused: no digit where the number begins
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {".5", std::nullopt},
        // refused: outside the signed 32-bit range, however long
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {"-99999999999", std::nullopt},
        {"99999999999abc", std::nullopt},
        {"-99999999999999999999999999999999", std::nullopt},
    };
    for (const Conversion& conversion : conversions) {
        const std::string text = conversion.text;
        EXPECT_EQ(tarn::ParseDecimalInt32(conversion.text), conversion.value) << '"' << text << '"';
        EXPECT_EQ(WhatStoiGives(text), conversion.value) << "std::stoi on \"" << text << '"';
    }
}

}  // namespace
