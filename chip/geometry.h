#pragma once
// The 93-series family, each member in each organisation: how many data
// bits a cell holds, how many address bits the chip takes, how many cells
// it has. Every chip-specific number of the program is in this table and
// follows from it; nothing else states one.
//
// Checked against the makers' datasheets:
//  - ST M93C86/C76/C66/C56/C46 ("Instructions"): 6 address bits for x16 and
//    7 for x8 on the C46, 8 and 9 on the C56 and C66, 10 and 11 on the C76
//    and C86; a dummy 0 before the first cell of a READ, none between cells.
//  - Microchip 93LC46/56/66 (DS21712C, Tables 1-1 to 1-4): 93LC46 A5-A0 (x16,
//    64 words) and A6-A0 (x8, 128 bytes); 93LC56 X A6-A0 and X A7-A0, the
//    leading X a don't-care bit that must still be clocked in.
//  - Microchip AT93C56B/AT93C66B ("Device Commands and Addressing"): A7-A0
//    (x16) and A8-A0 (x8) for both, A7 and A8 don't care on the AT93C56B;
//    EWEN, ERAL, WRAL and EWDS are 00 then 11, 10, 01, 00 and X to the end
//    of the address field.
//  - Microchip 93C76/86 (DS21132): 512 x 16 or 1024 x 8 (93C76), 1024 x 16
//    or 2048 x 8 (93C86); with ST's 10 and 11 address bits, the 93C76 takes
//    one bit more than it decodes, as the 93C56 does.
//  - Seiko S-93C86B: A9-A0 for 1024 words; a sequential read rolls over from
//    the last address to the first.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace chip {

// One member in one organisation (ORG high: words of 16 bits; ORG low:
// bytes).
struct geometry {
    std::string_view name;  // as EEPIO_CHIP spells it
    int org;                // data bits of a cell: 16 or 8
    int addrbits;           // bits of the address field, a don't-care one included
    int cells;              // words or bytes

    // The address bits that select a cell. A 93C56 or 93C76 takes one bit
    // above them and ignores it: address n and n + cells are the same cell.
    constexpr std::uint32_t cellmask() const { return static_cast<std::uint32_t>(cells) - 1; }
    // Every data bit of a cell set: what an erased cell holds.
    constexpr std::uint16_t erased() const { return static_cast<std::uint16_t>((1U << org) - 1); }
    // The whole chip in bytes.
    constexpr int bytes() const { return cells * org / 8; }

    constexpr bool operator==(const geometry&) const = default;
};

inline constexpr std::array<geometry, 10> family{{
    {"93c46", 16, 6, 64},
    {"93c46x8", 8, 7, 128},
    {"93c56", 16, 8, 128},
    {"93c56x8", 8, 9, 256},
    {"93c66", 16, 8, 256},
    {"93c66x8", 8, 9, 512},
    {"93c76", 16, 10, 512},
    {"93c76x8", 8, 11, 1024},
    {"93c86", 16, 10, 1024},
    {"93c86x8", 8, 11, 2048},
}};

// The member called name, or nullptr when there is none.
constexpr const geometry* find(std::string_view name) {
    for (const geometry& g : family) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

// The chip when none is named: a 93C66 with ORG high.
inline constexpr geometry defaultchip = *find("93c66");

// The names find() knows, for a message: "93c46, 93c46x8, ..., 93c86x8".
inline std::string names() {
    std::string all;
    for (const geometry& g : family) all.append(all.empty() ? "" : ", ").append(g.name);
    return all;
}

// The names printed on the parts, maker by maker: PREFIX, "93", SERIES,
// the size (46, 56, 66, 76 or 86 for a 93C46 to a 93C86), then one SUFFIX.
// A suffix that fixes the organisation (Microchip's A: 8-bit cells only, no
// ORG pin; B: 16-bit only) sets it; any other leaves it to ORG.
//  - Microchip 93AA46A/B/C, 93LC46A/B/C, 93C46A/B/C to the same of 86
//    (DS21929, DS21795, DS21796): A x8 only, B x16 only (no ORG pin), C
//    with an ORG pin; the older 93LC46/56/66 without a suffix have one
//    (DS21712).
//  - Microchip (formerly Atmel) AT93C46D, AT93C56B, AT93C66B, AT93C86A.
//  - ST M93C46 to M93C86.
//  - onsemi (formerly Catalyst) CAT93C46 to CAT93C86.
//  - Fairchild FM93C46 to FM93C86, National NM93C46 to NM93C86.
//  - ROHM BR93L46 to BR93L86, BR93LC, BR93H and BR93G of the same sizes.
//  - ABLIC (formerly Seiko) S-93C46A/56A/66A and S-93C46B to S-93C86B,
//    16-bit words only: their A and B are generations, not organisations.
//  - ISSI IS93C46 to IS93C86, Holtek HT93LC46 to HT93LC86.
struct suffix {
    std::string_view letters;
    int org;  // 16 or 8 where the suffix fixes it, else 0
};

struct maker {
    std::string_view who;
    std::string_view prefix;
    std::array<std::string_view, 4> series;  // "" where there are fewer
    std::string_view sizes;                  // the first digits of the sizes made: "45678" for all
    std::array<suffix, 5> suffixes;          // the first is always "", a part without one
};

inline constexpr maker makers[] = {
    {"Microchip", "", {"C", "LC", "AA", ""}, "45678", {{{"", 0}, {"A", 8}, {"B", 16}, {"C", 0}, {"", 0}}}},
    {"Microchip (Atmel)", "AT", {"C", "", "", ""}, "4568", {{{"", 0}, {"A", 0}, {"B", 0}, {"D", 0}, {"", 0}}}},
    {"ST", "M", {"C", "", "", ""}, "45678", {}},
    {"onsemi (Catalyst)", "CAT", {"C", "", "", ""}, "45678", {}},
    {"Fairchild", "FM", {"C", "", "", ""}, "4568", {}},
    {"National", "NM", {"C", "", "", ""}, "4568", {}},
    {"ROHM", "BR", {"L", "LC", "H", "G"}, "45678", {}},
    {"ABLIC (Seiko)", "S-", {"C", "", "", ""}, "45678", {{{"", 0}, {"A", 0}, {"B", 0}, {"", 0}, {"", 0}}}},
    {"ISSI", "IS", {"C", "", "", ""}, "45678", {}},
    {"Holtek", "HT", {"LC", "", "", ""}, "4568", {}},
};

// The member a name printed on a part, or a name of find(), calls, in any
// case, with x8 or x16 after it for the organisation where the part does
// not fix one (16-bit, ORG high, when nothing says); nullptr when it is no
// name of these.
inline const geometry* part(std::string_view name) {
    std::string n(name);
    for (char& c : n) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    int org = 0;
    for (auto [tail, bits] : {std::pair{std::string_view("X16"), 16}, std::pair{std::string_view("X8"), 8}}) {
        if (n.size() > tail.size() && std::string_view(n).ends_with(tail)) {
            n.resize(n.size() - tail.size());
            org = bits;
            break;
        }
    }
    const std::string_view t = n;
    for (const maker& m : makers) {
        if (!t.starts_with(m.prefix) || !t.substr(m.prefix.size()).starts_with("93")) continue;
        const std::string_view after = t.substr(m.prefix.size() + 2);
        for (std::string_view series : m.series) {
            if (series.empty() || !after.starts_with(series)) continue;
            const std::string_view size = after.substr(series.size());
            if (size.size() < 2 || size[1] != '6' || m.sizes.find(size[0]) == std::string_view::npos) continue;
            for (const suffix& x : m.suffixes) {
                if (size.substr(2) != x.letters || (x.letters.empty() && &x != m.suffixes.data())) continue;
                if (org && x.org && org != x.org) return nullptr;  // 93LC66B x8: the part has no ORG pin
                const int bits = x.org ? x.org : org ? org : 16;
                std::string word = "93c" + std::string(size.substr(0, 2)) + (bits == 8 ? "x8" : "");
                return find(word);
            }
        }
    }
    return nullptr;
}

// Every name of one member in 16-bit organisation as its makers print it,
// without suffix: "93C66, 93LC66, 93AA66, AT93C66, M93C66, ...".
inline std::string partnames(const geometry& g) {
    const std::string_view size = g.name.substr(3, 2);
    std::string all;
    for (const maker& m : makers) {
        if (m.sizes.find(size[0]) == std::string_view::npos) continue;
        for (std::string_view series : m.series) {
            if (!series.empty())
                all.append(all.empty() ? "" : ", ").append(m.prefix).append("93").append(series).append(size);
        }
    }
    return all;
}

// What holds for every member: a power-of-two number of cells, an address
// field as wide as the cells need or one bit wider, and the 8-bit
// organisation of a chip with twice the cells and one more address bit.
constexpr bool consistent() {
    for (std::size_t i = 0; i < family.size(); ++i) {
        const geometry& g = family[i];
        if (g.org != 16 && g.org != 8) return false;
        if (g.cells <= 0 || (g.cells & (g.cells - 1)) != 0) return false;
        if ((1 << g.addrbits) != g.cells && (1 << g.addrbits) != 2 * g.cells) return false;
        if (g.addrbits < 2) return false;  // EWEN and its kin need two
        if (i % 2 == 1) {
            const geometry& w = family[i - 1];
            if (g.org != 8 || w.org != 16 || g.cells != 2 * w.cells || g.addrbits != w.addrbits + 1) return false;
            if (!g.name.starts_with(w.name) || g.name.substr(w.name.size()) != "x8") return false;
        }
    }
    return true;
}
static_assert(consistent());

}  // namespace chip
