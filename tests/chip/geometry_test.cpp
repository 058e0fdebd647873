/*
 * Checks the chip family table against separately kept expected values, and then the ways of
 * reaching a member of it. A lookup by exact table name must refuse near misses, while the lookup
 * by printed part name accepts many spellings and must end at the same table entries. The list of
 * printed names made for each member is fed back into that second lookup, so the two directions
 * have to agree. The tests share only constant tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "chip/geometry.h"
#include "tests/support/family.h"

namespace {

TEST(Geometry, EveryMemberIsFoundByItsNameWithTheDatasheetsNumbers) {
    // The loop goes only from the expected members to the table, so an extra entry in the table
    // would pass unnoticed without this size check.
    ASSERT_EQ(chip::family.size(), std::size(test::family));
    for (const test::member& m : test::family) {
        const chip::geometry* g = chip::find(m.name);
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(g, nullptr) << m.name;
        EXPECT_EQ(g->name, m.name);
        EXPECT_EQ(g->org, m.org) << m.name;
        EXPECT_EQ(g->addrbits, m.addrbits) << m.name;
        EXPECT_EQ(g->cells, m.cells) << m.name;
        EXPECT_EQ(g->bytes(), m.bytes) << m.name;
        // The mask is the cell count less one: 256 cells need the mask 255.
        EXPECT_EQ(g->cellmask() + 1, static_cast<std::uint32_t>(m.cells)) << m.name;
        // True when the top address bit lies outside the mask. With 8 address bits and 128 cells,
        // 127 is below 128, so that bit selects nothing; with 256 cells, 255 is not, and all eight
        // bits count.
        EXPECT_EQ(g->cellmask() < (1U << (m.addrbits - 1)), m.dontcare) << m.name;
        // An erased cell reads as all ones at the width of the member's word.
        EXPECT_EQ(g->erased(), m.org == 16 ? 0xFFFF : 0xFF) << m.name;
    }
}

TEST(Geometry, TheStandardChipIsA93c66WithSixteenBitWords) {
    EXPECT_EQ(chip::defaultchip.name, "93c66");
    EXPECT_EQ(chip::defaultchip.org, 16);
    EXPECT_EQ(chip::defaultchip.addrbits, 8);
    EXPECT_EQ(chip::defaultchip.cells, 256);
    ASSERT_NE(chip::find("93c66"), nullptr);
    // Compares by value, so the default may be an object apart from the table's own entry.
    EXPECT_EQ(*chip::find("93c66"), chip::defaultchip);
}

TEST(Geometry, OtherNamesAreNotFoundAndTheMessageListsAllTen) {
    // Near misses: upper case, surrounding spaces, a cut name, a doubled suffix. Upper case and
    // "x16" are refused here, though part() accepts both for the same chips in the test further
    // down.
    for (const char* name : {"", "93c", "93c4", "93C46", "93c46x16", "93c46x", "93c46x8 ", " 93c46", "93c96",
                             "93c66x8x8", "c66", "93lc66"}) {
        EXPECT_EQ(chip::find(name), nullptr) << '"' << name << '"';
    }
    // The whole string is compared, so the order of the table and the separator are fixed along
    // with the names.
    EXPECT_EQ(chip::names(), "93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, 93c76x8, 93c86, 93c86x8");
    std::set<std::string_view> unique;
    for (const chip::geometry& g : chip::family) unique.insert(g.name);
    // A set drops duplicates, so the sizes match only if no two members share a name.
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
    // What a trailing letter means depends on the prefix: 93LC66A is the x8 member, but AT93C46A,
    // FM93C66A and S-93C66A are x16. A change to one maker's suffixes must therefore leave the
    // others' rows as they are.
    const row rows[] = {
        {"93c66", "93c66"},
        {"93C66", "93c66"},
        {"93c66x8", "93c66x8"},
        {"93C66X8", "93c66x8"},
        {"93c66x16", "93c66"},
        {"93LC66", "93c66"},
        {"93lc66", "93c66"},
        {"93AA66", "93c66"},
        {"93LC66B", "93c66"},
        {"93LC66A", "93c66x8"},
        {"93AA46A", "93c46x8"},
        {"93AA46B", "93c46"},
        {"93LC46C", "93c46"},
        {"93LC46Cx8", "93c46x8"},
        {"93C86C", "93c86"},
        {"93LC56A", "93c56x8"},
        {"93LC76B", "93c76"},
        {"93lc86a", "93c86x8"},
        {"AT93C66", "93c66"},
        {"at93c66x8", "93c66x8"},
        {"AT93C46D", "93c46"},
        {"AT93C56B", "93c56"},
        {"AT93C66B", "93c66"},
        {"AT93C66Bx8", "93c66x8"},
        {"AT93C86A", "93c86"},
        {"AT93C46A", "93c46"},
        {"AT93C46E", "93c46"},
        {"AT93C56A", "93c56"},
        {"AT93C66Ax8", "93c66x8"},
        {"AT93C86Ax8", "93c86x8"},
        {"M93C46", "93c46"},
        {"M93C76", "93c76"},
        {"M93C86x8", "93c86x8"},
        {"CAT93C66", "93c66"},
        {"CAT93C86", "93c86"},
        {"CAT93C46R", "93c46"},
        {"CAT93C56x8", "93c56x8"},
        {"FM93C66", "93c66"},
        {"FM93C66A", "93c66"},
        {"FM93C46Ax8", "93c46x8"},
        {"FM93C86A", "93c86"},
        {"NM93C46", "93c46"},
        {"NM93C56", "93c56"},
        {"NM93C56A", "93c56"},
        {"NM93C56Ax8", "93c56x8"},
        {"NM93C66", "93c66"},
        {"nm93c66", "93c66"},
        {"BR93L66", "93c66"},
        {"BR93L86", "93c86"},
        {"BR93LC66", "93c66"},
        {"BR93H86", "93c86"},
        {"BR93H56", "93c56"},
        {"BR93G56", "93c56"},
        {"BR93G46", "93c46"},
        {"BR93A86", "93c86"},
        {"BR93C66", "93c66"},
        {"S-93C66", "93c66"},
        {"S-93C46B", "93c46"},
        {"s-93c86b", "93c86"},
        {"S-93C66A", "93c66"},
        {"S-93C76C", "93c76"},
        {"S-93C86C", "93c86"},
        {"IS93C56", "93c56"},
        {"IS93C46A", "93c46"},
        {"IS93C46D", "93c46"},
        {"IS93C86Ax8", "93c86x8"},
        {"HT93LC46", "93c46"},
        {"HT93LC86x8", "93c86x8"},
        // no part of the family, or a name that contradicts itself: a part
        // without an ORG pin asked for the other organisation
        {"93LC66Bx8", nullptr},
        {"93LC66Ax16", nullptr},
        {"93C67", nullptr},
        {"93C96", nullptr},
        {"93LC", nullptr},
        {"93", nullptr},
        {"", nullptr},
        {"CAT93C57", nullptr},
        {"M93S66", nullptr},
        {"24C02", nullptr},
        {"93LC66 ", nullptr},
        {" 93LC66", nullptr},
        {"93LC66BB", nullptr},
        {"93LC66D", nullptr},
        {"AT93C76", nullptr},
        {"x8", nullptr},
        {"93c66x8x8", nullptr},
        {"S93C66", nullptr},
        {"93LC66Ix8", nullptr},
        {"M93LC66", nullptr},
        {"AT93C46Ax8", nullptr},
        {"AT93C46Ex8", nullptr},
        {"AT93C46B", nullptr},
        {"AT93C86D", nullptr},
        {"NM93C46x8", nullptr},
        {"NM93C56x8", nullptr},
        {"NM93C66x8", nullptr},
        {"FM93C66x8", nullptr},
        {"BR93L66x8", nullptr},
        {"BR93H86x8", nullptr},
        {"BR93G66x8", nullptr},
        {"S-93C66x8", nullptr},
        {"S-93C46Bx8", nullptr},
        {"S-93C86A", nullptr},
        {"IS93C66D", nullptr},
        {"CAT93C66R", nullptr},
        // names no datasheet at hand confirmed: left out rather than guessed
        {"AT93C86", nullptr},
        {"NM93C86", nullptr},
        {"FM93C86", nullptr},
        {"CAT93C76", nullptr},
        {"BR93LC46", nullptr},
        {"BR93H46", nullptr},
        {"BR93G86", nullptr},
        {"S-93L66A", nullptr},
    };
    for (const row& c : rows) {
        const chip::geometry* g = chip::part(c.name);
        if (!c.member) {
            EXPECT_EQ(g, nullptr) << c.name << " is " << (g ? g->name : "");
            continue;
        }
        if (!g) {
            // Not fatal, unlike an ASSERT, so one refused name does not hide the results of the
            // rows after it; the continue keeps the null pointer from being read below.
            ADD_FAILURE() << c.name << " is refused";
            continue;
        }
        EXPECT_EQ(g->name, c.member) << c.name;
    }
    // Every member by its own name, in either case.
    for (const chip::geometry& g : chip::family) {
        std::string upper(g.name);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF. The x of the suffix is raised too, so 93c66x8 is tried as 93C66X8.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Compares addresses: part() must return the table's own entry, not an equal copy. The
        // loop variable has to stay a reference for this to hold.
        EXPECT_EQ(chip::part(g.name), &g);
        EXPECT_EQ(chip::part(upper), &g);
    }
    // The names that fit a member, the shortest of each: a part without an
    // ORG pin fits only the organisation it has.
    EXPECT_EQ(chip::partnames(*chip::find("93c66")),
              "93C66, 93LC66, 93AA66, AT93C66, M93C66, CAT93C66, FM93C66, NM93C66, BR93L66, BR93A66, BR93C66, "
              "BR93H66, BR93G66, BR93LC66, S-93C66, IS93C66, HT93LC66");
    // The names are listed without the x8 they may need. FM93C66A stands here where the x16 list
    // has FM93C66, since FM93C66x8 is refused and the A form is the shortest that fits.
    EXPECT_EQ(chip::partnames(*chip::find("93c66x8")),
              "93C66, 93LC66, 93AA66, AT93C66, M93C66, CAT93C66, FM93C66A, IS93C66, HT93LC66");
    EXPECT_EQ(chip::partnames(*chip::find("93c76")),
              "93C76, 93LC76, 93AA76, M93C76, BR93L76, BR93A76, BR93C76, BR93H76, S-93C76, IS93C76A");
    // Each name it lists is one part() takes for that member.
    for (const chip::geometry& g : chip::family) {
        const std::string all = chip::partnames(g);
        for (std::size_t at = 0; at < all.size();) {
            // At the last name find() returns npos, which min() clamps to the length; the step of
            // two then passes the end and stops the loop. In "93C66, 93LC66" the first comma is at
            // 5 and the next name starts at 7.
            const std::size_t comma = std::min(all.find(", ", at), all.size());
            // A bare name such as 93C66 means the x16 member, so the suffix is added before
            // looking up a name from an x8 list.
            const std::string name = all.substr(at, comma - at) + (g.org == 8 ? "x8" : "");
            EXPECT_EQ(chip::part(name), &g) << name;
            at = comma + 2;
        }
    }
}

}  // namespace
