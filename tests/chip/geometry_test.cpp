#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chip/geometry.h"
#include "tests/support/family.h"

namespace {

TEST(Geometry, EveryMemberIsFoundByItsNameWithTheDatasheetsNumbers) {
    ASSERT_EQ(chip::family.size(), std::size(test::family));
    for (const test::member& m : test::family) {
        const chip::geometry* g = chip::find(m.name);
        ASSERT_NE(g, nullptr) << m.name;
        EXPECT_EQ(g->name, m.name);
        EXPECT_EQ(g->org, m.org) << m.name;
        EXPECT_EQ(g->addrbits, m.addrbits) << m.name;
        EXPECT_EQ(g->cells, m.cells) << m.name;
        EXPECT_EQ(g->bytes(), m.bytes) << m.name;
        EXPECT_EQ(g->cellmask() + 1, static_cast<std::uint32_t>(m.cells)) << m.name;
        EXPECT_EQ(g->cellmask() < (1U << (m.addrbits - 1)), m.dontcare) << m.name;
        EXPECT_EQ(g->erased(), m.org == 16 ? 0xFFFF : 0xFF) << m.name;
    }
}

TEST(Geometry, TheStandardChipIsA93c66WithSixteenBitWords) {
    EXPECT_EQ(chip::defaultchip.name, "93c66");
    EXPECT_EQ(chip::defaultchip.org, 16);
    EXPECT_EQ(chip::defaultchip.addrbits, 8);
    EXPECT_EQ(chip::defaultchip.cells, 256);
    ASSERT_NE(chip::find("93c66"), nullptr);
    EXPECT_EQ(*chip::find("93c66"), chip::defaultchip);
}

TEST(Geometry, OtherNamesAreNotFoundAndTheMessageListsAllTen) {
    for (const char* name : {"", "93c", "93c4", "93C46", "93c46x16", "93c46x", "93c46x8 ", " 93c46", "93c96", "93c66x8x8",
                             "c66", "93lc66"}) {
        EXPECT_EQ(chip::find(name), nullptr) << '"' << name << '"';
    }
    EXPECT_EQ(chip::names(), "93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, 93c76x8, 93c86, 93c86x8");
    std::set<std::string_view> unique;
    for (const chip::geometry& g : chip::family) unique.insert(g.name);
    EXPECT_EQ(unique.size(), chip::family.size());
}

}  // namespace
