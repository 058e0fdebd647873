#include <gtest/gtest.h>

#include "app/number.h"

namespace {

TEST(Number, ReadsDecimalTextWithWrapAround) {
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
        {"65541", 5, 5},                    // 65536 + 5
        {"40000", -25536, 0x40},            // 40000 - 65536
        {"18446744073709551621", 5, 5},     // 2^64 + 5
        {"99999999999999999999", -1, 0xFF}, // twenty nines
        {"2147483648", 0, 0},               // 2^31 wraps, it does not saturate
        {"-2147483649", -1, 0xFF},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {" \t\n\v\f\r-7", -7, 0xF9},
        {"+42", 42, 42},
        {"- 5", 0, 0},
        {"+-5", 0, 0},
        {"--5", 0, 0},
        {"5 6", 5, 5},
        {"\x1f" "5", 0, 0},  // only blanks and 0x09..0x0D are skipped
        {"0x10", 0, 0},
    };
    for (const row& c : rows) {
        EXPECT_EQ(app::topos(c.text), c.pos) << '"' << c.text << '"';
        EXPECT_EQ(app::tobyte(c.text), c.byte) << '"' << c.text << '"';
    }
}

}  // namespace
