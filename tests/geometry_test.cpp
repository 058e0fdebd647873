#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "chip/geometry.h"
#include "family.h"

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

namespace {

// The names printed on the parts, as the makers' datasheets give them, and
// the member each one is (ORG high unless the part fixes its organisation
// or x8 says otherwise).
TEST(Geometry, TheNamesPrintedOnThePartsAreTheirMembers) {
    struct row {
        const char* name;
        const char* member;  // nullptr: no name of a part
    };
    const row rows[] = {
        {"93c66", "93c66"},         {"93C66", "93c66"},         {"93c66x8", "93c66x8"},
        {"93C66X8", "93c66x8"},     {"93c66x16", "93c66"},      {"93LC66", "93c66"},
        {"93lc66", "93c66"},        {"93AA66", "93c66"},        {"93LC66B", "93c66"},
        {"93LC66A", "93c66x8"},     {"93AA46A", "93c46x8"},     {"93AA46B", "93c46"},
        {"93LC46C", "93c46"},       {"93LC46Cx8", "93c46x8"},   {"93C86C", "93c86"},
        {"93LC56A", "93c56x8"},     {"93LC76B", "93c76"},       {"93lc86a", "93c86x8"},
        {"AT93C66", "93c66"},       {"at93c66x8", "93c66x8"},   {"AT93C46D", "93c46"},
        {"AT93C56B", "93c56"},      {"AT93C66B", "93c66"},      {"AT93C66Bx8", "93c66x8"},
        {"AT93C86A", "93c86"},      {"M93C46", "93c46"},        {"M93C76", "93c76"},
        {"M93C86x8", "93c86x8"},    {"CAT93C66", "93c66"},      {"CAT93C86", "93c86"},
        {"FM93C66", "93c66"},       {"NM93C46", "93c46"},       {"BR93L66", "93c66"},
        {"BR93LC46", "93c46"},      {"BR93H86", "93c86"},       {"BR93G56", "93c56"},
        {"S-93C66", "93c66"},       {"S-93C46B", "93c46"},      {"s-93c86b", "93c86"},
        {"IS93C56", "93c56"},       {"HT93LC46", "93c46"},      {"HT93LC86x8", "93c86x8"},
        // no part of the family, or a name that contradicts itself
        {"93LC66Bx8", nullptr},     {"93LC66Ax16", nullptr},    {"93C67", nullptr},
        {"93C96", nullptr},         {"93LC", nullptr},          {"93", nullptr},
        {"", nullptr},              {"CAT93C57", nullptr},      {"M93S66", nullptr},
        {"24C02", nullptr},         {"93LC66 ", nullptr},       {" 93LC66", nullptr},
        {"93LC66BB", nullptr},      {"93LC66D", nullptr},       {"AT93C76", nullptr},
        {"x8", nullptr},            {"93c66x8x8", nullptr},     {"S93C66", nullptr},
        {"93LC66Ix8", nullptr},     {"BR93C66", nullptr},       {"M93LC66", nullptr},
    };
    for (const row& c : rows) {
        const chip::geometry* g = chip::part(c.name);
        if (!c.member) {
            EXPECT_EQ(g, nullptr) << c.name << " is " << (g ? g->name : "");
            continue;
        }
        ASSERT_NE(g, nullptr) << c.name;
        EXPECT_EQ(g->name, c.member) << c.name;
    }
    // Every member by its own name, in either case.
    for (const chip::geometry& g : chip::family) {
        std::string upper(g.name);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(chip::part(g.name), &g);
        EXPECT_EQ(chip::part(upper), &g);
    }
    EXPECT_EQ(chip::partnames(*chip::find("93c66x8")),
              "93C66, 93LC66, 93AA66, AT93C66, M93C66, CAT93C66, FM93C66, NM93C66, BR93L66, BR93LC66, BR93H66, "
              "BR93G66, S-93C66, IS93C66, HT93LC66");
    EXPECT_EQ(chip::partnames(*chip::find("93c76")),
              "93C76, 93LC76, 93AA76, M93C76, CAT93C76, BR93L76, BR93LC76, BR93H76, BR93G76, S-93C76, IS93C76");
}

}  // namespace
