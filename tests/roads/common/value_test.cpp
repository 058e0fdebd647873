// The value of EEPIO_PORT taken apart, and the strict reader of its options
// that every seam shares.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/seam.h"
#include "roads/common/value.h"

namespace {

// Each row gives a text and the parts split() must cut it into. The options keep their leading
// comma, so a bare "sim,:" still yields "," and differs from a text with no options at all.
TEST(Value, SplitsAtTheFirstCommaAndTheFirstColon) {
    struct row {
        const char* text;
        const char* word;
        const char* options;
        std::optional<std::string> rest;
    };
    // Only a comma before the first colon starts the options: in "sim:/tmp/a:b,c" the colon comes
    // first, so the later colon and comma both stay in the rest.
    const row rows[] = {
        {"direct", "direct", "", std::nullopt},
        {"sim:chip.bin", "sim", "", "chip.bin"},
        {"sim:/tmp/a:b,c", "sim", "", "/tmp/a:b,c"},
        {"sim,busy=300,dolow:dir/x", "sim", ",busy=300,dolow", "dir/x"},
        {"gpio,cs=8,sk=SPI_SCLK:/dev/gpiochip0", "gpio", ",cs=8,sk=SPI_SCLK", "/dev/gpiochip0"},
        {"sim,open", "sim", ",open", std::nullopt},
        {"sim,:", "sim", ",", ""},
        {"/dev/parport0", "/dev/parport0", "", std::nullopt},
        {"./a,b:c", "./a", ",b", "c"},
        {":x", "", "", "x"},
        {"", "", "", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const roads::value v = roads::split(r.text);
        EXPECT_EQ(v.text, r.text);
        EXPECT_EQ(v.word, r.word);
        EXPECT_EQ(v.options, r.options);
        // An absent rest and an empty one are different results: "sim,open" has no colon and gives
        // nullopt, while "sim,:" gives an empty string.
        EXPECT_EQ(v.rest ? std::optional<std::string>(*v.rest) : std::nullopt, r.rest);
    }
}

TEST(Value, DecimalIsDigitsOnlyAndBounded) {
    struct row {
        const char* digits;
        std::uint32_t least, most;
        std::optional<std::uint32_t> got;
    };
    // Leading zeros pass, since the bound is on the value and not on the length: "0010000000" is
    // 10000000. The twenty nines exceed even 64 bits, so a wider accumulator alone would not be
    // enough to refuse them.
    const row rows[] = {
        {"100", 100, 10000000, 100},
        {"10000000", 100, 10000000, 10000000},
        {"0010000000", 100, 10000000, 10000000},
        {"99", 100, 10000000, std::nullopt},
        {"0", 1, 10, std::nullopt},
        {"0", 0, 10, 0},
        {"10000001", 100, 10000000, std::nullopt},
        {"4294967295", 0, 4294967295U, 4294967295U},
        {"4294967296", 0, 4294967295U, std::nullopt},  // one past: no wrap to 0
        {"99999999999999999999", 0, 4294967295U, std::nullopt},
        {"", 0, 10, std::nullopt},
        {"+5", 0, 10, std::nullopt},
        {"-5", 0, 10, std::nullopt},
        {" 5", 0, 10, std::nullopt},
        {"5 ", 0, 10, std::nullopt},
        {"5x", 0, 10, std::nullopt},
        {"0x5", 0, 10, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.digits);
        EXPECT_EQ(roads::decimal(r.digits, r.least, r.most), r.got);
    }
}

// A seam "w" with one valued option and one alone, read the way a seam reads
// them: each option's VALUE checked as it is reached.
constexpr roads::option known[] = {{"n", true}, {"f", false}};
// Each refusal ends with this text, so it has to agree with the options in known.
constexpr const char* form = "w[,n=N][,f]";

using given = std::vector<std::pair<std::size_t, std::string>>;

// The options of text as read, or the refusal.
std::pair<given, std::string> read(const char* text) {
    // Declared outside the try so that the options read before a fault are still there to return
    // with its message.
    given got;
    try {
        const roads::value v = roads::split(text);
        roads::optionreader r(v, form, known);
        while (r.next()) {
            // The range check runs before the option is recorded, so a refused value never reaches
            // got: "w,n=10" gives an empty list. The index 0 is the place of n in known.
            if (r.which() == 0) r.number("things", 1, 9);
            got.emplace_back(r.which(), std::string(r.arg()));
        }
    } catch (const bus::fault& e) {
        return {got, e.what()};
    }
    return {got, ""};
}

TEST(Value, OptionsAreReadInOrderAndTheFirstBadOneIsNamed) {
    struct row {
        const char* text;
        given got;            // the options read before any refusal
        std::string refusal;  // "" when every option is good
    };
    // Builds the whole message expected, the full text first: "w," gives "w,: empty option;
    // accepted: w[,n=N][,f]".
    const auto refused = [](const char* text, const std::string& why) {
        return std::string(text) + ": " + why + "; accepted: " + form;
    };
    // An option is refused when it is reached, so the good ones before it remain in the list:
    // "w,n=1,n=2" keeps n=1 and fails on the second n.
    const row rows[] = {
        {"w", {}, ""},
        {"w:x", {}, ""},
        {"w,n=5,f:x,y", {{0, "5"}, {1, ""}}, ""},
        {"w,f,n=9", {{1, ""}, {0, "9"}}, ""},
        {"w,g:x", {}, refused("w,g:x", "unknown option \"g\"")},
        {"w,f,g,h", {{1, ""}}, refused("w,f,g,h", "unknown option \"g\"")},
        {"w,f=1", {}, refused("w,f=1", "unknown option \"f=1\"")},
        {"w,n", {}, refused("w,n", "unknown option \"n\"")},
        {"w,N=5", {}, refused("w,N=5", "unknown option \"N=5\"")},
        {"w,n=1,n=2", {{0, "1"}}, refused("w,n=1,n=2", "n given twice")},
        {"w,f,n=3,f", {{1, ""}, {0, "3"}}, refused("w,f,n=3,f", "f given twice")},
        {"w,", {}, refused("w,", "empty option")},
        {"w,,f", {}, refused("w,,f", "empty option")},
        {"w,f,:x", {{1, ""}}, refused("w,f,:x", "empty option")},
        {"w,n=", {}, refused("w,n=", "n must be a decimal number of things from 1 to 9")},
        {"w,n=10", {}, refused("w,n=10", "n must be a decimal number of things from 1 to 9")},
        // The bad value comes first, so it is the one named, not the
        // unknown option after it.
        {"w,n=0,g", {}, refused("w,n=0,g", "n must be a decimal number of things from 1 to 9")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // An empty refusal means that no fault was thrown.
        auto [got, refusal] = read(r.text);
        EXPECT_EQ(got, r.got);
        EXPECT_EQ(refusal, r.refusal);
    }
}

}  // namespace
