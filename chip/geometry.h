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
// A suffix that fixes the organisation (a part without an ORG pin) sets it;
// any other leaves it to ORG. Package, temperature, voltage and reel codes
// (-I/P, -10PU, -WMN6, -W, RFVM-WE2, ...) follow these and are not part of
// the name: the user types the name without them.
//
// Facts from the makers' datasheets:
//  - Microchip 93AA/93LC/93C46A/B/C to 86A/B/C (DS21929, DS21749, DS21797):
//    A 8-bit only, B 16-bit only (neither has an ORG pin), C an ORG pin.
//    Without a letter: 93LC46/56/66 (DS11168, DS21712), 93AA76/86
//    (DS21130) and 93C76/86 (DS21132), all with an ORG pin.
//  - Microchip (Atmel) AT93C46/56/66 (0172N) with ORG; AT93C46A (0539J)
//    and AT93C46E (5207F) 64 x 16 only, no ORG pin; AT93C46D (5193E,
//    DS20006224), AT93C56A/66A (5091A), AT93C56B/66B (DS20006260) and
//    AT93C86A (DS20006261) with ORG. The AT93C57 is another part.
//  - ST M93C46 to M93C86 (-W, -R: voltage ranges), ORG pin (DS1077). The
//    M93S46/56/66 are other parts: 16-bit only with a protect register.
//  - Catalyst/onsemi CAT93C46/56/66/86 (Doc. 1023) and CAT93C46R (Doc.
//    1107), ORG pin. The CAT93C57 is another part.
//  - Fairchild FM93C46A/56A/66A/86A, ORG pin; the letter A is "x8 or x16"
//    in their ordering code, no letter 16-bit only.
//  - National/Fairchild NM93C46 and NM93C56 16-bit only (no ORG pin);
//    NM93C56A with ORG. The NM93C66 is one of the parts this program was
//    first built for (256 words of 16 bits); like its smaller siblings it
//    is taken as 16-bit only.
//  - ROHM, all 16-bit only: BR93L46-86-W, BR93A46-86-WM, BR93C46-86-10U,
//    BR93H56-86-WC, BR93G46-3A/56-3A/66-3B, BR93LC66.
//  - ABLIC (Seiko) S-93C46A/56A/66A, S-93C46B/56B/66B/86B and S-93C46C to
//    86C, 16-bit only: their A, B and C are generations. S-93L46A/56A/66A
//    are left out (an instruction set of their own is claimed).
//  - ISSI IS93C46/56/66 and IS93C46A to 86A, IS93C46D, ORG pin.
//  - Holtek HT93LC46, HT93LC56, HT93LC66, HT93LC86, ORG pin.
struct suffix {
    std::string_view letters;
    int org;                 // 16 or 8 where the suffix fixes it, else 0
    std::string_view sizes;  // the first digits of the sizes made with it, "45678" for all; "" pads
};

struct maker {
    std::string_view who;
    std::string_view prefix;
    std::array<std::string_view, 4> series;  // "" where there are fewer
    std::array<suffix, 6> suffixes;
};

inline constexpr maker makers[] = {
    {"Microchip",
     "",
     {"C", "LC", "AA", ""},
     {{{"", 0, "45678"}, {"A", 8, "45678"}, {"B", 16, "45678"}, {"C", 0, "45678"}}}},
    {"Microchip (Atmel)",
     "AT",
     {"C", "", "", ""},
     {{{"", 0, "456"}, {"A", 16, "4"}, {"A", 0, "568"}, {"B", 0, "56"}, {"D", 0, "4"}, {"E", 16, "4"}}}},
    {"ST", "M", {"C", "", "", ""}, {{{"", 0, "45678"}}}},
    {"onsemi (Catalyst)", "CAT", {"C", "", "", ""}, {{{"", 0, "4568"}, {"R", 0, "4"}}}},
    {"Fairchild", "FM", {"C", "", "", ""}, {{{"", 16, "456"}, {"A", 0, "4568"}}}},
    {"National", "NM", {"C", "", "", ""}, {{{"", 16, "456"}, {"A", 0, "5"}}}},
    {"ROHM", "BR", {"L", "A", "C", ""}, {{{"", 16, "45678"}}}},
    {"ROHM", "BR", {"H", "", "", ""}, {{{"", 16, "5678"}}}},
    {"ROHM", "BR", {"G", "", "", ""}, {{{"", 16, "456"}}}},
    {"ROHM", "BR", {"LC", "", "", ""}, {{{"", 16, "6"}}}},
    {"ABLIC (Seiko)",
     "S-",
     {"C", "", "", ""},
     {{{"", 16, "45678"}, {"A", 16, "456"}, {"B", 16, "4568"}, {"C", 16, "45678"}}}},
    {"ISSI", "IS", {"C", "", "", ""}, {{{"", 0, "456"}, {"A", 0, "45678"}, {"D", 0, "4"}}}},
    {"Holtek", "HT", {"LC", "", "", ""}, {{{"", 0, "4568"}}}},
};

// Calls f(name, word, org) for every name of the table: the name in upper
// case, the family word of its member in 16-bit organisation ("93c66"),
// and the organisation its suffix fixes (0: ORG decides).
template <class F>
void eachpart(F&& f) {
    for (const maker& m : makers) {
        for (std::string_view series : m.series) {
            if (series.empty()) continue;
            for (const suffix& x : m.suffixes) {
                for (char size : x.sizes) {
                    std::string name = std::string(m.prefix).append("93").append(series);
                    name.append(1, size).append("6").append(x.letters);
                    f(name, std::string("93c").append(1, size).append("6"), x.org);
                }
            }
        }
    }
}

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
    const geometry* found = nullptr;
    bool contradicts = false;
    eachpart([&](const std::string& printed, const std::string& word, int fixed) {
        if (found || printed != n) return;
        if (org && fixed && org != fixed) {  // 93LC66B x8: the part has no ORG pin
            contradicts = true;
            return;
        }
        const int bits = fixed ? fixed : org ? org : 16;
        found = find(bits == 8 ? word + "x8" : word);
    });
    return contradicts ? nullptr : found;
}

// Every name of one member as its makers print it, the shortest that fits
// it (a part that fixes the other organisation does not): "93C66, 93LC66,
// 93AA66, AT93C66, M93C66, ...".
inline std::string partnames(const geometry& g) {
    const std::string word(g.name.substr(0, 5));
    std::string all;
    for (const maker& m : makers) {
        for (std::string_view series : m.series) {
            if (series.empty()) continue;
            for (const suffix& x : m.suffixes) {
                if (x.sizes.find(word[3]) == std::string_view::npos || (x.org && x.org != g.org)) continue;
                all.append(all.empty() ? "" : ", ").append(m.prefix).append("93").append(series);
                all.append(word.substr(3)).append(x.letters);
                break;
            }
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
