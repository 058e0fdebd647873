// The whole family through the built program: every kind read, written,
// saved and loaded on a simulated chip of its own kind, and a chip that is
// not the one named said to be so by its own answer.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "chip/geometry.h"
#include "tests/support/family.h"
#include "tests/support/program.h"

namespace {

using test::readfile;
using test::result;
using test::writefile;

TEST(Family, EveryKindRoundTripsThroughReadWriteSaveAndLoad) {
    for (const test::member& m : test::family) {
        test::tempdir dir;
        const std::string chip = dir.path("chip.bin"), backup = dir.path("backup.bin");
        std::map<std::string, std::string> env{{"EEPIO_CHIP", m.name},
                                               {"EEPIO_PORT", std::string("sim,chip=") + m.name + ":" + chip}};
        const int last = m.cells - 1;
        const bool x8 = m.org == 8;
        // The last cell; one chip-size higher is no cell of the chip, and
        // is refused where it was cut to the address field.
        const std::string higher = std::to_string(last + (1 << m.addrbits));
        std::vector<std::string> w =
            x8 ? std::vector<std::string>{"w", higher, "171"} : std::vector<std::string>{"w", higher, "18", "52"};
        result refused = test::run(w, env);
        EXPECT_EQ(refused.status, 2) << m.name;
        EXPECT_EQ(refused.err, "w: pos " + higher + " is not a " + (x8 ? "byte" : "word") + " of a " + m.name +
                                   " (use 0 to " + std::to_string(last) + ", or name another chip with -c)\n")
            << m.name;
        const std::string pos = std::to_string(last);
        w[1] = pos;
        result wr = test::run(w, env);
        EXPECT_EQ(wr.status, 0) << m.name << wr.err;
        EXPECT_EQ(wr.err, "write: " + std::string(pos.size() < 4 ? 4 - pos.size() : 0, ' ') + pos + ": " +
                              (x8 ? "ab" : "12 34") + "\n")
            << m.name;
        result rd = test::run({"r", std::to_string(last)}, env);
        EXPECT_EQ(rd.status, 0) << m.name << rd.err;
        EXPECT_TRUE(rd.err.ends_with(x8 ? ": ab\n" : ": 12 34\n")) << m.name << rd.err;

        // The image is the chip's size; in 8-bit organisation one byte a
        // cell, else the low byte first.
        result s = test::run({"s", backup}, env);
        EXPECT_EQ(s.status, 0) << m.name << s.err;
        std::string image = readfile(backup);
        ASSERT_EQ(image.size(), static_cast<std::size_t>(m.bytes)) << m.name;
        EXPECT_EQ(image.substr(image.size() - (x8 ? 1 : 2)), x8 ? "\xab" : "\x34\x12") << m.name;
        EXPECT_EQ(image, readfile(chip)) << m.name;

        // A short image loads with 0xFF for the rest; a long one is cut.
        std::string loaded;
        for (int i = 0; i < m.bytes; ++i) loaded += static_cast<char>(i * 7 + 3);
        writefile(backup, loaded.substr(0, 3));
        result l = test::run({"l", backup}, env);
        EXPECT_EQ(l.status, 0) << m.name << l.err;
        EXPECT_EQ(readfile(chip), loaded.substr(0, 3) + std::string(static_cast<std::size_t>(m.bytes) - 3, '\xff'))
            << m.name;
        writefile(backup, loaded + "tail");
        l = test::run({"l", backup}, env);
        EXPECT_EQ(l.status, 0) << m.name << l.err;
        EXPECT_EQ(readfile(chip), loaded) << m.name;
    }
}

// --program, --verify and --erase on every kind, and EEPIO_ORDER: big
// swaps the two bytes of each word of s, l, --verify and --program, and
// changes nothing in 8-bit organisation.
TEST(Family, EveryKindProgramsVerifiesErasesAndTakesEitherByteOrder) {
    for (const test::member& m : test::family) {
        test::tempdir dir;
        const std::string chip = dir.path("chip.bin"), file = dir.path("img.bin"), back = dir.path("back.bin");
        std::map<std::string, std::string> env{{"EEPIO_CHIP", m.name},
                                               {"EEPIO_PORT", std::string("sim,chip=") + m.name + ":" + chip}};
        const std::string cells = std::to_string(m.cells), unit = m.org == 16 ? " words" : " bytes";
        std::string image, swapped;
        for (int i = 0; i < m.bytes; ++i) image += static_cast<char>(i * 7 + 3);
        swapped = image;
        for (std::size_t i = 0; m.org == 16 && i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        writefile(file, image);

        // On a blank chip, the cells that are not erased in the image.
        int differ = 0;
        for (std::size_t i = 0; i < image.size(); i += static_cast<std::size_t>(m.org / 8))
            differ +=
                image.substr(i, static_cast<std::size_t>(m.org / 8)).find_first_not_of('\xff') != std::string::npos;
        result p = test::run({"--program", file}, env);
        EXPECT_EQ(p.status, 0) << m.name << p.err;
        EXPECT_EQ(p.err, "programming from " + file + "\nprogrammed from " + file + ": " + std::to_string(differ) +
                             " of " + cells + unit + " written, all " + cells + " verified\n")
            << m.name;
        EXPECT_EQ(readfile(chip), image) << m.name;
        EXPECT_EQ(test::run({"--verify", file}, env).status, 0) << m.name;

        // The same chip through the other byte order.
        env["EEPIO_ORDER"] = "big";
        EXPECT_EQ(test::run({"s", back}, env).status, 0) << m.name;
        EXPECT_EQ(readfile(back), swapped) << m.name;
        EXPECT_EQ(test::run({"--verify", back}, env).status, 0) << m.name;
        EXPECT_EQ(test::run({"--verify", file}, env).status, m.org == 16 ? 1 : 0) << m.name;
        EXPECT_EQ(test::run({"--erase"}, env).status, 0) << m.name;
        EXPECT_EQ(readfile(chip), std::string(static_cast<std::size_t>(m.bytes), '\xff')) << m.name;
        EXPECT_EQ(test::run({"l", back}, env).status, 0) << m.name;
        EXPECT_EQ(readfile(chip), image) << m.name;
        EXPECT_EQ(test::run({"--erase"}, env).status, 0) << m.name;
        EXPECT_EQ(test::run({"--program", back}, env).status, 0) << m.name;
        EXPECT_EQ(readfile(chip), image) << m.name;
        env["EEPIO_ORDER"] = "little";
        EXPECT_EQ(test::run({"s", back}, env).status, 0) << m.name;
        EXPECT_EQ(readfile(back), image) << m.name;
    }
}

TEST(Family, AChipThatIsNotTheOneNamedSaysWhichItIs) {
    struct row {
        const char* named;  // EEPIO_CHIP, "" for unset
        const char* real;   // the simulated chip
        std::string line;
    };
    const row rows[] = {
        {"", "93c46", "the chip answered after 6 address bits: a 93C46 in 16-bit organisation; set EEPIO_CHIP=93c46"},
        {"93c86", "93c66",
         "the chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation; set EEPIO_CHIP=93c56 or "
         "93c66"},
        {"93c66", "93c66x8",
         "the chip answered after 9 address bits: a 93C56 or 93C66 in 8-bit organisation; set EEPIO_CHIP=93c56x8 or "
         "93c66x8"},
    };
    for (const row& c : rows) {
        test::tempdir dir;
        const std::string chip = dir.path("chip.bin"), backup = dir.path("backup.bin");
        std::map<std::string, std::string> env{{"EEPIO_PORT", std::string("sim,chip=") + c.real + ":" + chip}};
        if (*c.named) env["EEPIO_CHIP"] = c.named;
        // No read: line for the value of another chip's cell.
        result r = test::run({"r", "3"}, env);
        EXPECT_EQ(r.status, 2) << c.real;
        EXPECT_EQ(r.err, c.line + "; " + (chip::find(*c.named ? c.named : "93c66")->org == 8 ? "byte" : "word") +
                             " 3 was not read\n");
        const std::string before = readfile(chip);
        result w = test::run({"w", "3", "1", "2"}, env);
        EXPECT_EQ(w.status, 2) << c.real;
        EXPECT_EQ(w.err, c.line + "; nothing was written\n");
        EXPECT_EQ(readfile(chip), before) << c.real;
        writefile(backup, "old");
        result s = test::run({"s", backup}, env);
        EXPECT_EQ(s.status, 2) << c.real;
        EXPECT_EQ(s.err, "saving to " + backup + "\n" + c.line + "; nothing was saved to " + backup + "\n");
        EXPECT_EQ(readfile(backup), "old");
        result p = test::run({"--probe"}, env);
        EXPECT_EQ(p.status, 0) << p.err;
        // the mismatch, then the names of the chip it is
        EXPECT_NE(p.err.find("\nprobe: " + c.line + "\nprobe: --chip="), std::string::npos) << p.err;
    }
}

// A chip that takes another number of address bits than the chip named
// would take a write's address partly as data, or ignore an instruction cut
// short by CS: w and l read word 0 first, and the place of the dummy 0
// stops them before the first EWEN, the chip unchanged.
TEST(Family, AChipThatTakesOtherFramesIsRefusedBeforeWritesAndLoads) {
    struct row {
        const char* named;
        const char* real;
        std::vector<std::string> args;  // "IMG" stands for the image file
        std::string err;                // after the load line; "IMG" is the image
    };
    const std::string c66 =
        "the chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation; set EEPIO_CHIP=93c56 or"
        " 93c66; ";
    const row rows[] = {
        {"93c66x8", "93c66", {"w", "3", "171"}, c66 + "nothing was written"},
        {"93c66x8", "93c66", {"l", "IMG"}, c66 + "nothing was loaded from IMG"},
        {"93c86x8", "93c66", {"l", "IMG"}, c66 + "nothing was loaded from IMG"},
        {"93c46", "93c66", {"w", "3", "1", "2"}, c66 + "nothing was written"},
        {"93c66",
         "93c86",
         {"l", "IMG"},
         "the chip answered after 10 address bits: a 93C76 or 93C86 in 16-bit organisation; set EEPIO_CHIP=93c76 or"
         " 93c86; nothing was loaded from IMG"},
        {"93c66", "93c46", {"w", "5", "0xaa", "0xbb"},
         "the chip answered after 6 address bits: a 93C46 in 16-bit organisation; set EEPIO_CHIP=93c46; nothing was"
         " written"},
    };
    for (const row& c : rows) {
        test::tempdir dir;
        const std::string chip = dir.path("chip.bin"), img = dir.path("img.bin");
        const test::member& real = *test::lookup(c.real);
        std::string cells;
        for (int i = 0; i < real.bytes; ++i) cells += static_cast<char>(i % 251);
        writefile(chip, cells);
        writefile(img, std::string(static_cast<std::size_t>(test::lookup(c.named)->bytes), '\x11'));
        const std::string port = std::string("sim,chip=") + c.real + ":" + chip;
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "IMG") a = img;
        }
        result r = test::run(args, {{"EEPIO_CHIP", c.named}, {"EEPIO_PORT", port}});
        EXPECT_EQ(r.status, 2) << c.named << " " << c.args[0];
        std::string err = c.err;
        for (auto [from, to] : {std::pair<std::string, std::string>{"NAME", "sim:" + chip}, {"IMG", img}}) {
            for (std::size_t at; (at = err.find(from)) != std::string::npos;) err.replace(at, from.size(), to);
        }
        const std::string head = c.args[0] == "l" ? "loading from " + img + "\n" : "";
        EXPECT_EQ(r.err, head + err + "\n") << c.named << " " << c.args[0];
        EXPECT_EQ(readfile(chip), cells) << c.named << " " << c.args[0] << ": no cell changed";
    }
}

// The probe's last line for each chip it can be: the word --chip takes, and
// the names on the parts (as chip/geometry.h lists them; its own test holds
// them against the datasheets).
std::string namedby(const char* member) {
    const chip::geometry& g = *chip::find(member);
    std::string upper(g.name.substr(0, 5));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "probe: --chip=" + std::string(g.name) + " names it, and so does any name printed on a " + upper +
           (g.org == 8 ? " with x8 after it" : "") + ": " + chip::partnames(g) + "\n";
}

// The two halves of the larger chip are compared pair by pair, cell i with
// cell i + half, in both organisations, up to the last pair; and a chip
// that is not the one named is said to be so, also when only the halves
// tell it.
TEST(Family, ProbeComparesEveryPairOfHalves) {
    struct row {
        const char* real;
        int differ;                    // the one cell of the upper half that holds another value, -1 for none
        const char* named;             // EEPIO_CHIP, "" for unset
        std::string halves, mismatch;  // the last lines, "" for none
        std::string names;             // the chips it can be, as --chip names them
    };
    const std::string differ = "probe: the two halves differ: a ";
    const std::string alike = "probe: the two halves read alike: a ";
    const row rows[] = {
        {"93c66", 255, "", differ + "93C66", "", namedby("93c66")},
        {"93c66x8", 511, "", differ + "93C66", "9 address bits: a 93C66 in 8-bit organisation; set EEPIO_CHIP=93c66x8",
         namedby("93c66x8")},
        {"93c66x8", 300, "93c66x8", differ + "93C66", "", namedby("93c66x8")},
        {"93c56", -1, "", alike + "93C56, or a 93C66 holding the same data twice", "",
         namedby("93c56") + namedby("93c66")},
        {"93c56x8", -1, "93c56x8", alike + "93C56, or a 93C66 holding the same data twice", "",
         namedby("93c56x8") + namedby("93c66x8")},
        {"93c86", 1023, "93c76", differ + "93C86",
         "10 address bits: a 93C86 in 16-bit organisation; set EEPIO_CHIP=93c86", namedby("93c86")},
        {"93c66", 128, "93c56", differ + "93C66",
         "8 address bits: a 93C66 in 16-bit organisation; set EEPIO_CHIP=93c66", namedby("93c66")},
        {"93c56", -1, "93c66", alike + "93C56, or a 93C66 holding the same data twice", "",
         namedby("93c56") + namedby("93c66")},
    };
    for (const row& c : rows) {
        test::tempdir dir;
        const std::string chip = dir.path("chip.bin");
        const test::member& real = *test::lookup(c.real);
        const int width = real.org / 8;
        // Every cell of a half holds a value of its own; the upper half the
        // same as the lower but for one cell, and that in its low byte.
        std::string cells;
        for (int i = 0; i < real.cells; ++i) {
            const int lower = real.dontcare ? i : i % (real.cells / 2);
            cells += static_cast<char>((lower * 7 + (i == c.differ ? 1 : 0)) & 0xFF);
            if (width == 2) cells += static_cast<char>(lower >> 3);
        }
        writefile(chip, cells);
        std::map<std::string, std::string> env{{"EEPIO_PORT", std::string("sim,chip=") + c.real + ":" + chip}};
        if (*c.named) env["EEPIO_CHIP"] = c.named;
        result p = test::run({"--probe"}, env);
        EXPECT_EQ(p.status, 0) << c.real << p.err;
        const std::string tail = c.halves + "\n" +
                                 (c.mismatch.empty() ? "" : "probe: the chip answered after " + c.mismatch + "\n") +
                                 c.names;
        EXPECT_TRUE(p.err.ends_with("\n" + tail)) << c.real << " " << c.named << ":\n" << p.err;
        EXPECT_EQ(readfile(chip), cells) << "the probe writes nothing";
    }
}

TEST(Family, ProbeTellsTheCableAndTheChip) {
    test::tempdir dir;
    const std::string chip = dir.path("chip.bin");
    struct row {
        std::string options;
        int status;
        std::vector<std::string> lines;  // after the seam's line
    };
    const std::string pullup = "probe: DO reads high while the chip is deselected: the port's pull-up holds it";
    const row rows[] = {
        {",chip=93c66",
         0,
         {pullup, "probe: a chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation",
          "probe: the two halves differ: a 93C66", namedby("93c66")}},
        // a blank chip reads alike in both halves, as a 93C56 does
        {",chip=93c56",
         0,
         {pullup, "probe: a chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation",
          "probe: the two halves read alike: a 93C56, or a 93C66 holding the same data twice", namedby("93c56"),
          namedby("93c66")}},
        {",chip=93c46x8",
         0,
         {pullup, "probe: a chip answered after 7 address bits: a 93C46 in 8-bit organisation",
          "probe: the chip answered after 7 address bits: a 93C46 in 8-bit organisation; set EEPIO_CHIP=93c46x8",
          namedby("93c46x8")}},
        {",open",
         2,
         {pullup,
          "probe: no chip answered a read: DO stayed high where any chip sends its dummy 0 (check the cable, "
          "the chip's supply, the dolow and open options of sim and ORG)"}},
        {",dolow",
         2,
         {"probe: DO reads low while the chip is deselected: the board pulls it low, or it is stuck low",
          "probe: DO was low from the first address bit on: no chip can be told on a line held low (check the dolow "
          "and open options of sim and "
          "the cable)"}},
    };
    for (const row& c : rows) {
        ::unlink(chip.c_str());
        const std::string port = "sim" + c.options + ":" + chip;
        if (c.options == ",chip=93c66") {
            // a 93C66 with something in its upper half
            test::run({"w", "200", "1", "2"}, {{"EEPIO_PORT", port}});
        }
        std::string before = test::exists(chip) ? readfile(chip) : "";
        result r = test::run({"--probe"}, {{"EEPIO_PORT", port}, {"EEPIO_TRACE", dir.path("t.vcd")}});
        EXPECT_EQ(r.status, c.status) << c.options << r.err;
        std::string expect = "probe: road sim:" + chip + "\n";
        for (const std::string& l : c.lines) expect += l.starts_with("probe: --chip=") ? l : l + "\n";
        EXPECT_EQ(r.err, expect);
        if (!before.empty()) {
            EXPECT_EQ(readfile(chip), before) << "the probe writes nothing";
        }
        // One read framed for the widest chip: 30 + 30 + 3 * 6 + 11 * 6 +
        // 8 * 6 + 30 ticks; a chip of two sizes is read on in pairs.
        if (c.lines.size() < 3 || c.options == ",chip=93c46x8") {
            EXPECT_TRUE(readfile(dir.path("t.vcd")).ends_with("\n#222\n")) << c.options;
        }
    }
}

}  // namespace
