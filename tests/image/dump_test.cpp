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
        const test::result v = test::shell("hexdump -C -v " + dir.path("b"));
        EXPECT_EQ(image::hexdump(b, true), v.out) << b.size() << " bytes, every line";
    }
}

// The dump of every line, edited, read back: only the hex columns count.
TEST(Undump, TakesTheHexColumnsOfAnEditedDump) {
    std::vector<std::uint8_t> b(64);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    const std::string text = image::hexdump(b, true);
    const image::undumped same = image::undump(text, b.size());
    EXPECT_EQ(same.line, 0) << same.reason;
    EXPECT_EQ(same.bytes, b);
    // Lines of the dump: 1 to 4 the bytes, 5 the length.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5U);
    auto with = [&](std::size_t n, const std::string& line) {
        std::vector<std::string> l = lines;
        l[n] = line;
        std::string t;
        for (const std::string& x : l) t += x + "\n";
        return t;
    };
    struct row {
        const char* name;
        std::string text;
        int line;           // 0: it parses
        std::string error;  // the reason, or the bytes 0x10 to 0x13 it gives
    };
    const row rows[] = {
        {"the text column and the offset are not read",
         with(1, "ffffffff  de ad be ef 2c 33 3a 41  48 4f 56 5d 64 6b 72 79  |not read, || not|"), 0, "de ad be ef"},
        {"upper case, tabs, no text column", with(1, "00000010\tDE AD BE EF 2c 33 3a 41 48 4f 56 5d 64 6b 72 79"), 0,
         "de ad be ef"},
        {"no length line, a blank line", with(4, "   "), 0, "70 77 7e 85"},
        {"CRLF line ends", [&] {
             std::string t;
             for (const std::string& x : lines) t += x + "\r\n";
             return t;
         }(), 0, "70 77 7e 85"},
        {"a byte that is none", with(2, "00000020  zz 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"), 3,
         "zz is not a byte (two hex digits)"},
        {"three digits", with(2, "00000020  123 00 00 00 00 00 00 00  00 00 00 00 00 00 00"), 3,
         "123 is not a byte (two hex digits)"},
        {"a byte more", with(1, lines[1].substr(0, 58) + " 00 |"), 2, "it holds 17 bytes where the line holds 16"},
        {"a byte fewer", with(1, lines[1].substr(0, 55) + " |"), 2, "it holds 15 bytes where the line holds 16"},
        {"no offset", with(3, lines[3].substr(10)), 4, "it does not begin with an offset"},
        {"a line left out as *", with(3, "*"), 4, "a * line leaves out lines, which the dump must show in full"},
        {"a line more", text + lines[1] + "\n", 6, "it holds bytes past the 64 of the image"},
        {"a line deleted", with(2, ""), 6, "the text ends after 48 of the 64 bytes of the image"},
        {"empty", "", 1, "the text ends after 0 of the 64 bytes of the image"},
    };
    for (const row& r : rows) {
        // CRLF: the carriage return ends the text column's line as a blank.
        const image::undumped u = image::undump(r.text, b.size());
        EXPECT_EQ(u.line, r.line) << r.name << ": " << u.reason;
        if (r.line) {
            EXPECT_EQ(u.reason, r.error) << r.name;
            EXPECT_TRUE(u.bytes.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(u.bytes.size(), b.size()) << r.name;
        char got[16];
        std::snprintf(got, sizeof got, "%02x %02x %02x %02x", u.bytes[16], u.bytes[17], u.bytes[18], u.bytes[19]);
        EXPECT_EQ(got, r.error) << r.name;
    }
}

// The lines in which two images differ, against a fixture: without colour
// the bytes that differ are marked below; with it they are red on the chip's
// line and green on the file's. Lines that are alike are left out, and a
// short last line keeps its columns.
TEST(Differences, MarkTheBytesThatDiffer) {
    std::vector<std::uint8_t> file(40, 0xFF);
    file[0] = 'A';
    std::vector<std::uint8_t> chip = file;
    chip[1] = 'B';
    chip[9] = 0x00;
    chip[39] = 0x12;
    const std::vector<std::string> plain = image::differences(chip, file, false);
    ASSERT_EQ(plain.size(), 2U);
    EXPECT_EQ(plain[0],
              "00000000  chip  41 42 ff ff ff ff ff ff  ff 00 ff ff ff ff ff ff  |AB..............|\n"
              "          file  41 ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  |A...............|\n"
              "                   ^^                       ^^                      ^       ^\n");
    EXPECT_EQ(plain[1],
              "00000020  chip  ff ff ff ff ff ff ff 12                           |........|\n"
              "          file  ff ff ff ff ff ff ff ff                           |........|\n"
              "                                     ^^                                   ^\n");
    const std::vector<std::string> coloured = image::differences(chip, file, true);
    ASSERT_EQ(coloured.size(), 2U);
    EXPECT_EQ(coloured[1],
              "00000020  chip  ff ff ff ff ff ff ff \033[1;31m12\033[m                           |.......\033[1;31m.\033[m|\n"
              "          file  ff ff ff ff ff ff ff \033[1;32mff\033[m                           |.......\033[1;32m.\033[m|\n");
    EXPECT_TRUE(image::differences(file, file, false).empty());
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
