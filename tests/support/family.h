#pragma once
// The 93 family as the datasheets give it, written out for the tests on
// their own, apart from chip/geometry.h, so that a slip in that table shows.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace test {

struct member {
    const char* name;  // as EEPIO_CHIP spells it
    int org;           // data bits of a cell
    int addrbits;      // address bits the chip takes, a don't-care one included
    int cells;         // words or bytes
    int bytes;         // the whole chip
    bool dontcare;     // the top address bit is ignored (93C56, 93C76)
};

inline constexpr member family[] = {
    {"93c46", 16, 6, 64, 128, false},      {"93c46x8", 8, 7, 128, 128, false},   {"93c56", 16, 8, 128, 256, true},
    {"93c56x8", 8, 9, 256, 256, true},     {"93c66", 16, 8, 256, 512, false},    {"93c66x8", 8, 9, 512, 512, false},
    {"93c76", 16, 10, 512, 1024, true},    {"93c76x8", 8, 11, 1024, 1024, true}, {"93c86", 16, 10, 1024, 2048, false},
    {"93c86x8", 8, 11, 2048, 2048, false},
};

// The row of the member called name, nullptr when there is none.
inline const member* lookup(std::string_view name) {
    const member* m = std::ranges::find(family, name, &member::name);
    return m == std::end(family) ? nullptr : m;
}

}  // namespace test
