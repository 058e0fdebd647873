// The hex dump against hexdump -C, and the hints of an image read the
// wrong way round.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chip/geometry.h"
#include "image/dump.h"
#include "image/format.h"
#include "image/hint.h"
#include "tests/support/program.h"

namespace {

TEST(Dump, IsWhatHexdumpCPrints) {
    std::mt19937 r(5);
    std::vector<std::vector<std::uint8_t>> cases = {{},
                                                    {'a', 'b', '\n'},
                                                    std::vector<std::uint8_t>(16, 0x41),
                                                    std::vector<std::uint8_t>(17, 0x41),
                                                    std::vector<std::uint8_t>(512, 0xFF)};
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    cases.push_back(all);
    // runs of the same line, broken and taken up again, and a short end
    std::vector<std::uint8_t> runs(16 * 9 + 5, 0);
    for (std::size_t i = 64; i < 80; ++i) runs[i] = 0x7E;
    cases.push_back(runs);
    std::vector<std::uint8_t> random(2048);
    for (auto& v : random) v = static_cast<std::uint8_t>(r());
    cases.push_back(random);
    test::tempdir dir;
    for (const auto& b : cases) {
        test::writefile(dir.path("b"), std::string(b.begin(), b.end()));
        const test::result h = test::shell("hexdump -C " + dir.path("b"));
        ASSERT_EQ(h.status, 0) << "hexdump (bsdextrautils) is needed";
        EXPECT_EQ(image::hexdump(b), h.out) << b.size() << " bytes";
    }
}

// The image a chip of cells f(i) gives in the order o.
std::vector<std::uint8_t> imageof(const chip::geometry& g, unsigned (*f)(int), image::order o) {
    std::vector<std::uint16_t> cells(static_cast<std::size_t>(g.cells));
    for (int i = 0; i < g.cells; ++i)
        cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(f(i) & g.erased());
    return image::encode(g, cells, o);
}

TEST(Hint, SaysWhichWayRoundTheFileMatches) {
    const chip::geometry& x16 = *chip::find("93c66");
    const chip::geometry& x8 = *chip::find("93c66x8");
    auto words = [](int i) { return 0x1201U * static_cast<unsigned>(i) + 0x0300U; };
    auto same = [](int) { return 0x4242U; };
    struct row {
        const char* name;
        const chip::geometry& g;
        unsigned (*chip)(int);
        image::order fileorder;  // the order the file was written in
        image::order readorder;  // and the order it is read in
        int changed;             // cells of the file then set to something else
        image::mistake want;
    };
    const row rows[] = {
        {"the same", x16, words, image::order::little, image::order::little, 0, image::mistake::none},
        {"a few cells differ", x16, words, image::order::little, image::order::little, 20, image::mistake::none},
        {"high byte first, read low first", x16, words, image::order::big, image::order::little, 0,
         image::mistake::swapped},
        {"low byte first, read high first", x16, words, image::order::little, image::order::big, 0,
         image::mistake::swapped},
        {"swapped, with some cells changed", x16, words, image::order::big, image::order::little, 100,
         image::mistake::swapped},
        {"swapped, most cells changed", x16, words, image::order::big, image::order::little, 200, image::mistake::none},
        {"words whose bytes are equal", x16, same, image::order::big, image::order::little, 0, image::mistake::none},
        {"a 16-bit image high byte first on an 8-bit chip", x8, words, image::order::big, image::order::little, 0,
         image::mistake::otherorg},
    };
    for (const row& c : rows) {
        const chip::geometry& g = c.g;
        std::vector<std::uint16_t> chipcells(static_cast<std::size_t>(g.cells));
        for (int i = 0; i < g.cells; ++i)
            chipcells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(c.chip(i) & g.erased());
        std::vector<std::uint8_t> file;
        if (c.want == image::mistake::otherorg) {
            // the 16-bit image of the same cells, two of the chip's bytes a word
            const chip::geometry& wide = *chip::find("93c66");
            std::vector<std::uint16_t> w(static_cast<std::size_t>(wide.cells));
            for (int i = 0; i < wide.cells; ++i)
                w[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(
                    chipcells[2 * static_cast<std::size_t>(i) + 1] << 8 | chipcells[2 * static_cast<std::size_t>(i)]);
            file = image::encode(wide, w, c.fileorder);
        } else {
            file = image::encode(g, chipcells, c.fileorder);
        }
        for (int k = 0; k < c.changed; ++k) file[2 * static_cast<std::size_t>(k)] ^= 0x5A;
        EXPECT_EQ(image::guess(g, chipcells, file, c.readorder), c.want) << c.name;
    }
    // A file far shorter than the chip: the rest counts as ff.
    std::vector<std::uint8_t> shortfile = imageof(x16, words, image::order::big);
    shortfile.resize(400);
    std::vector<std::uint16_t> chipcells(256);
    for (int i = 0; i < 256; ++i) chipcells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(words(i));
    EXPECT_EQ(image::guess(x16, chipcells, shortfile, image::order::little), image::mistake::swapped);
}

// The hint's two boundaries, on a 93C66's 256 cells: the file must differ
// from the chip in more than half of them (128 differing is not enough),
// and match read the other way in more than half (128 is not enough).
// Cells whose two bytes are equal match both ways, so the first boundary
// is met while the other way still matches most.
TEST(Hint, MoreThanHalfOnBothSides) {
    const chip::geometry& g = *chip::find("93c66");
    struct row {
        int both;     // cells with equal bytes, in the file as on the chip
        int swapped;  // cells with unequal bytes, in the file swapped
        image::mistake want;
    };
    const row rows[] = {
        {128, 128, image::mistake::none},  // differs in exactly half
        {127, 129, image::mistake::swapped},
        {0, 128, image::mistake::none},  // the other way matches exactly half
        {0, 129, image::mistake::swapped},
    };
    for (const row& c : rows) {
        std::vector<std::uint16_t> chipcells(256);
        std::vector<std::uint16_t> filecells(256);
        for (int i = 0; i < 256; ++i) {
            const auto u = static_cast<unsigned>(i);
            const std::size_t at = static_cast<std::size_t>(i);
            if (i < c.both) {
                chipcells[at] = static_cast<std::uint16_t>(u << 8 | u);
                filecells[at] = chipcells[at];
            } else {
                chipcells[at] = static_cast<std::uint16_t>((u ^ 0x80U) << 8 | u);
                // swapped, or a value that matches neither way
                filecells[at] = i < c.both + c.swapped ? static_cast<std::uint16_t>(u << 8 | (u ^ 0x80U))
                                                       : static_cast<std::uint16_t>(chipcells[at] ^ 0x0101U);
            }
        }
        const std::vector<std::uint8_t> file = image::encode(g, filecells, image::order::little);
        EXPECT_EQ(image::guess(g, chipcells, file, image::order::little), c.want) << c.both << " " << c.swapped;
    }
}

}  // namespace
