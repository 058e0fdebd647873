#include <gtest/gtest.h>

#include <optional>

#include "app/number.h"

namespace {

// A number is white space, one sign, then decimal digits or 0x and
// hexadecimal digits, and nothing after; its value wraps modulo 2^32 and is
// then cut to a position or a byte.
TEST(Number, ReadsDecimalOrHexTextWithWrapAround) {
    struct row {
        const char* text;
        std::int16_t pos;
        std::uint8_t byte;
    };
    const row rows[] = {
        {"5", 5, 5},
        {"300", 300, 44},
        {"-1", -1, 0xFF},
        {"256", 256, 0},
        {"65541", 5, 5},                     // 65536 + 5
        {"40000", -25536, 0x40},             // 40000 - 65536
        {"18446744073709551621", 5, 5},      // 2^64 + 5
        {"99999999999999999999", -1, 0xFF},  // twenty nines
        {"2147483648", 0, 0},                // 2^31 wraps, it does not saturate
        {"-2147483649", -1, 0xFF},
        {" \t\n\v\f\r-7", -7, 0xF9},
        {"+42", 42, 42},
        {"007", 7, 7},
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"0xff", 255, 0xFF},
        {"0x12", 18, 0x12},
        {"-0x1", -1, 0xFF},
        {"+0x10", 16, 16},
        {"0x10000000000000005", 5, 5},  // 2^68 + 5 in hexadecimal wraps alike
        {" 0x40", 64, 64},
    };
    for (const row& c : rows) {
        ASSERT_TRUE(app::number(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(app::topos(c.text), c.pos) << '"' << c.text << '"';
        EXPECT_EQ(app::tobyte(c.text), c.byte) << '"' << c.text << '"';
    }
}

// The value as written, for the range checks of positions and bytes: a
// number past 2^40 either way is held there, so that no wrap brings it back
// into a range.
TEST(Number, TheExactValueIsHeldPastTwoToTheForty) {
    struct row {
        const char* text;
        std::int64_t value;
    };
    constexpr std::int64_t most = std::int64_t{1} << 40;
    const row rows[] = {
        {"5", 5},
        {"-128", -128},
        {"0xff", 255},
        {"-0x80", -128},
        {"300", 300},
        {"65541", 65541},
        {"4294967301", 4294967301},  // 2^32 + 5: wraps to 5 in number()
        {"99999999999", 99999999999},
        {"18446744073709551621", most},  // 2^64 + 5
        {"99999999999999999999", most},
        {"-99999999999999999999", -most},
        {"0x10000000000000005", most},
        {" \t+7", 7},
    };
    for (const row& c : rows) EXPECT_EQ(app::exact(c.text), c.value) << '"' << c.text << '"';
    for (const char* text : {"", "ff", "12abc", "- 5", "0x"}) EXPECT_EQ(app::exact(text), std::nullopt) << text;
}

// Anything else is no number, where the old rule read its leading digits or 0.
TEST(Number, RefusesEveryOtherText) {
    for (const char* text : {"",
                             " ",
                             "abc",
                             "ff",
                             "12abc",
                             "- 5",
                             "+-5",
                             "--5",
                             "5 6",
                             "5 ",
                             "\x1f"
                             "5",
                             "0x",
                             "-0x",
                             "0x 5",
                             "0xg",
                             "x10",
                             "1e3",
                             "1.5",
                             "+",
                             "-",
                             "0b101",
                             "١"}) {
        EXPECT_EQ(app::number(text), std::nullopt) << '"' << text << '"';
    }
}

}  // namespace
