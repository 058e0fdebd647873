// Images as Intel HEX and S-record text: round trips, binutils' objcopy
// both ways, and every way a file can be refused, naming its line.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/records.h"
#include "tests/support/program.h"

namespace {

using image::format;
using fault = image::parsed::fault;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(r());
    return b;
}

image::parsed parsed(format f, const std::string& s, int size = 512) { return image::parse(f, bytes(s), size); }

TEST(Records, EachFormatRoundTripsEveryChipsImage) {
    for (format f : {format::ihex, format::srec, format::raw}) {
        for (std::size_t n : {128U, 512U, 2048U, 70000U}) {
            const std::vector<std::uint8_t> img = noise(n, static_cast<unsigned>(n));
            const std::vector<std::uint8_t> t = image::write(f, img);
            EXPECT_EQ(image::sniff(t), f) << image::formatname(f) << " " << n;
            const image::parsed p = image::parse(f, t, static_cast<int>(n));
            ASSERT_TRUE(p.ok()) << image::formatname(f) << " " << n << ": line " << p.line << ": " << p.reason;
            EXPECT_EQ(p.bytes, img) << image::formatname(f) << " " << n;
            EXPECT_EQ(p.given, static_cast<int>(n));
        }
    }
}

// binutils' objcopy both ways: eepio's records convert to the raw image,
// objcopy's records of a raw image read as that image, and eepio writes
// Intel HEX as objcopy does, byte for byte, and S-record but for the name
// in the header.
TEST(Records, ObjcopyReadsOursAndWeReadItsBothWays) {
    test::tempdir dir;
    const std::string raw = dir.path("img.bin"), back = dir.path("back.bin");
    for (std::size_t n : {128U, 512U, 2048U}) {
        const std::vector<std::uint8_t> img = noise(n, 7U + static_cast<unsigned>(n));
        test::writefile(raw, text(img));
        for (auto [f, name] : {std::pair{format::ihex, "ihex"}, std::pair{format::srec, "srec"}}) {
            const std::string ours = dir.path(std::string("ours.") + name),
                              theirs = dir.path(std::string("theirs.") + name);
            test::writefile(ours, text(image::write(f, img)));
            ASSERT_EQ(test::shell("objcopy -I " + std::string(name) + " -O binary " + ours + " " + back).status, 0);
            EXPECT_EQ(test::readfile(back), text(img)) << name << " " << n;
            ASSERT_EQ(test::shell("objcopy -I binary -O " + std::string(name) + " " + raw + " " + theirs).status, 0);
            const std::string t = test::readfile(theirs);
            EXPECT_EQ(image::sniff(bytes(t)), f) << name;
            const image::parsed p = parsed(f, t, static_cast<int>(n));
            ASSERT_TRUE(p.ok()) << name << " line " << p.line << ": " << p.reason;
            EXPECT_EQ(p.bytes, img) << name << " " << n;
            // Past objcopy's header line (S0 names the file), the same text.
            const std::string mine = text(image::write(f, img));
            if (f == format::ihex) EXPECT_EQ(mine, t) << n;
            else EXPECT_EQ(mine.substr(mine.find('\n')), t.substr(t.find('\n'))) << n;
        }
    }
    // Past 64 KiB objcopy writes extended segment address records.
    const std::vector<std::uint8_t> big = noise(70000, 3);
    test::writefile(raw, text(big));
    ASSERT_EQ(test::shell("objcopy -I binary -O ihex " + raw + " " + dir.path("big.hex")).status, 0);
    const std::string t = test::readfile(dir.path("big.hex"));
    ASSERT_NE(t.find(":02000002"), std::string::npos);
    const image::parsed p = parsed(format::ihex, t, 70000);
    ASSERT_TRUE(p.ok()) << p.line << ": " << p.reason;
    EXPECT_EQ(p.bytes, big);
}

TEST(Records, WhatTheyMayHoldAndStillRead) {
    struct row {
        const char* name;
        format f;
        std::string text;
        std::vector<std::pair<int, std::uint8_t>> at;  // bytes given
    };
    const row rows[] = {
        {"ihex in order",
         format::ihex,
         ":020000001234B8\r\n:0200020056782E\r\n:00000001FF\r\n",
         {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}}},
        {"ihex out of order, LF, lower case, blank lines",
         format::ihex,
         ":0200020056782E\n\n:020000001234b8\n:00000001ff\n\n",
         {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}}},
        {"ihex gaps", format::ihex, ":0101FF00AB54\n:00000001FF\n", {{0x1FF, 0xAB}}},
        {"ihex extended segment address",
         format::ihex,
         ":020000020010EC\n:01000000AA55\n:00000001FF\n",
         {{0x100, 0xAA}}},
        {"ihex extended linear address 0", format::ihex, ":020000040000FA\n:01000500CC2E\n:00000001FF\n", {{5, 0xCC}}},
        {"ihex start addresses ignored",
         format::ihex,
         ":0400000300000000F9\n:0400000500000000F7\n:01000000EE11\n:00000001FF\n",
         {{0, 0xEE}}},
        {"ihex no data", format::ihex, ":00000001FF\n", {}},
        {"ihex trailing blanks", format::ihex, ":01000000EE11 \t\r\n:00000001FF", {{0, 0xEE}}},
        {"srec S1 with header and count",
         format::srec,
         "S00600004844521B\nS10500001234B4\nS5030001FB\nS9030000FC\n",
         {{0, 0x12}, {1, 0x34}}},
        {"srec out of order",
         format::srec,
         "S105000256782A\nS10500001234B4\nS9030000FC\n",
         {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}}},
        {"srec S2 and S8", format::srec, "S206000010414266\nS804000000FB\n", {{0x10, 0x41}, {0x11, 0x42}}},
        {"srec S3 and S7", format::srec, "S3060000000143B5\nS70500000000FA\n", {{1, 0x43}}},
        {"srec S6 count", format::srec, "S1040000AA51\nS604000001FA\nS9030000FC\n", {{0, 0xAA}}},
    };
    for (const row& c : rows) {
        const image::parsed p = parsed(c.f, c.text);
        ASSERT_TRUE(p.ok()) << c.name << ": line " << p.line << ": " << p.reason;
        std::vector<std::uint8_t> want(512, 0xFF);
        for (auto [a, v] : c.at) want[static_cast<std::size_t>(a)] = v;
        EXPECT_EQ(p.bytes, want) << c.name;
        EXPECT_EQ(p.given, static_cast<int>(c.at.size())) << c.name;
        EXPECT_EQ(image::sniff(bytes(c.text)), c.f) << c.name;
    }
}

TEST(Records, EveryFaultIsRefusedNamingItsLine) {
    struct row {
        format f;
        std::string text;
        fault how;
        int line;
        std::string reason;
    };
    const row rows[] = {
        {format::ihex, ":020000001234B9\n:00000001FF\n", fault::syntax, 1,
         "the checksum is B9 where the record's bytes call for B8"},
        {format::ihex, ":020000001234B8\n:0200020056783\n:00000001FF\n", fault::syntax, 2,
         "an odd number of hex digits (13)"},
        {format::ihex, ":0300000012349A\n", fault::syntax, 1, "the record says 3 data bytes but holds 2"},
        // more than it says, its checksum good over all it holds
        {format::ihex, ":0100000041427C\n:00000001FF\n", fault::syntax, 1, "the record says 1 data bytes but holds 2"},
        {format::ihex, ":02000000123G9A\n", fault::syntax, 1, "'G' in column 13 is not a hex digit"},
        {format::ihex, ":020000001234B8\n", fault::syntax, 2,
         "no end-of-file record (:00000001FF): the file may be cut short"},
        {format::ihex, ":00000001FF\n:020000001234B8\n", fault::syntax, 2, "a record after the end-of-file record"},
        {format::ihex, ":020000001234B8\nx\n:00000001FF\n", fault::syntax, 2, "the line does not begin with ':'"},
        {format::ihex, ":00000006FA\n", fault::syntax, 1, "record type 06 is none of Intel HEX's (00 to 05)"},
        {format::ihex, ":0100000112EC\n", fault::syntax, 1, "an end-of-file record of 1 data bytes, not 0"},
        {format::ihex, ":0000FF", fault::syntax, 1, "too short for a record (3 bytes)"},
        {format::ihex, ":0201FF001234B8\n:00000001FF\n", fault::beyond, 1,
         "address 0x0200 is past the 512 bytes of the image"},
        {format::ihex, ":020000040001F9\n:01000000AA55\n:00000001FF\n", fault::beyond, 2,
         "address 0x10000 is past the 512 bytes of the image"},
        {format::ihex, ":020000001234B8\n:01000100AA54\n:00000001FF\n", fault::syntax, 2,
         "the byte at 0x0001 is given a second time (first on line 1)"},
        {format::srec, "S10500001234B5\nS9030000FC\n", fault::syntax, 1,
         "the checksum is B5 where the record's bytes call for B4"},
        {format::srec, "S105000012349\nS9030000FC\n", fault::syntax, 1, "an odd number of hex digits (11)"},
        {format::srec, "S1060000123490\nS9030000FC\n", fault::syntax, 1, "the record says 6 bytes but holds 5"},
        {format::srec, "S10500001234B4\nS4030000FC\n", fault::syntax, 2, "S4 is no record type of S-record"},
        {format::srec, "S10500001234B4\nS5030002FA\nS9030000FC\n", fault::syntax, 2,
         "the count record says 2 data records, and 1 came before it"},
        {format::srec, "S10500001234B4\n", fault::syntax, 2, "no end record (S7, S8 or S9): the file may be cut short"},
        {format::srec, "S9030000FC\nS10500001234B4\n", fault::syntax, 2,
         "a record after the end record (S7, S8 or S9)"},
        {format::srec, "S10200FD\nS9030000FC\n", fault::syntax, 1, "too short for an S1 record's 2-byte address"},
        {format::srec, "S10501FF1234B4\nS9030000FC\n", fault::beyond, 1,
         "address 0x0200 is past the 512 bytes of the image"},
        {format::srec, "S10500001234B4\nQ9030000FC\n", fault::syntax, 2, "the line does not begin with S and a digit"},
        {format::srec, "S10500001234B4\nS904000000FB\n", fault::syntax, 2, "an end record with data after its address"},
    };
    for (const row& c : rows) {
        const image::parsed p = parsed(c.f, c.text);
        EXPECT_EQ(p.how, c.how) << c.text;
        EXPECT_EQ(p.line, c.line) << c.text;
        EXPECT_EQ(p.reason, c.reason) << c.text;
        EXPECT_TRUE(p.bytes.empty()) << c.text;
    }
}

// A file is records when its first line that is not blank begins as one,
// after a byte-order mark and white space, or when its name says so; once
// taken it must parse whole (below), so that text is never taken for an
// image's bytes. Anything else is a raw image, as it always was.
TEST(Records, TheFirstLineOrTheNameTellsTheFormat) {
    struct row {
        std::string start;
        std::string name;
        format f;
    };
    const row rows[] = {
        {":10000000", "", format::ihex},  // too short for a record: refused as one
        {":00000001FF", "", format::ihex},
        {":0200000012349B\r\nanything", "", format::ihex},
        {":020000001234B8  \n", "", format::ihex},
        {":02000000GG349A\n", "", format::ihex},
        {std::string(":\x12\x34\x56\x78\x9a\xbc\xde\xf0\x11\x22\x33", 12), "", format::ihex},
        {":020000 0012349A\n", "", format::ihex},
        {"\n\r\n  \t:00000001FF", "", format::ihex},  // blank lines and white space first
        {"\xEF\xBB\xBF:00000001FF", "", format::ihex},  // a byte-order mark
        {"\xEF\xBB\xBF S9030000FC", "", format::srec},
        {"S9030000FC", "", format::srec},
        {"S00600004844521B\r\n", "", format::srec},
        {"S1234", "", format::srec},
        {"s9030000fc", "", format::srec},
        {"Serial 1234\n", "", format::raw},
        {"S", "", format::raw},
        {"", "", format::raw},
        {std::string(512, '\xff'), "", format::raw},
        {std::string("\0:00000001FF", 12), "", format::raw},  // a NUL is no white space
        // the name: records whatever the first line
        {std::string(512, '\xff'), "x.hex", format::ihex},
        {"abc", "dir/X.IHX", format::ihex},
        {"abc", "x.srec", format::srec},
        {"abc", "x.s19", format::srec},
        {"abc", "x.S28", format::srec},
        {"abc", "x.s37", format::srec},
        {"abc", "x.mot", format::srec},
        {"S9030000FC", "x.hex", format::srec},  // the first line wins over the name
        {"abc", "x.bin", format::raw},
        {"abc", "hex", format::raw},
        {"abc", "a.hex/x", format::raw},
        {"abc", "x.hexa", format::raw},
    };
    for (const row& c : rows) EXPECT_EQ(image::sniff(bytes(c.start), c.name), c.f) << c.start << " " << c.name;
}

// Records with CR, LF or CR LF line ends, a byte-order mark, blank lines or
// white space around them, or a lower-case S, read as the same image; a
// defect on the first line is refused naming it, as on any other.
TEST(Records, AnyLineEndsAndTheDefectsOfTheFirstLine) {
    std::vector<std::uint8_t> img(512, 0xFF);
    img[0] = 0x12, img[1] = 0x34;
    const std::string hex[] = {":020000001234B8", ":00000001FF"};
    const std::string srec[] = {"S10500001234B4", "S9030000FC"};
    struct row {
        const char* name;
        std::string before, between, after;
    };
    const row good[] = {
        {"LF", "", "\n", "\n"},
        {"CR LF", "", "\r\n", "\r\n"},
        {"CR", "", "\r", "\r"},
        {"no end", "", "\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF", "\n", "\n"},
        {"a blank line first", "\n", "\n", "\n"},
        {"blank lines with CR", "\r\r\n \r", "\r", "\r"},
        {"a space first", " ", "\n ", "\n"},
        {"tabs around", "\t", "\t\r\n\t", "\t\r\n"},
    };
    for (const row& c : good) {
        const image::parsed h = parsed(format::ihex, c.before + hex[0] + c.between + hex[1] + c.after);
        ASSERT_TRUE(h.ok()) << c.name << ": line " << h.line << ": " << h.reason;
        EXPECT_EQ(h.bytes, img) << c.name;
        const image::parsed s = parsed(format::srec, c.before + srec[0] + c.between + srec[1] + c.after);
        ASSERT_TRUE(s.ok()) << c.name << ": line " << s.line << ": " << s.reason;
        EXPECT_EQ(s.bytes, img) << c.name;
    }
    const image::parsed lower = parsed(format::srec, "s10500001234b4\ns9030000fc\n");
    ASSERT_TRUE(lower.ok()) << lower.reason;
    EXPECT_EQ(lower.bytes, img);

    struct bad {
        format f;
        std::string text;
        int line;
        std::string reason;
    };
    const bad rows[] = {
        {format::ihex, ":0200 00001234B8\n:00000001FF\n", 1, "0x20 in column 6 is not a hex digit"},
        {format::ihex, std::string(":0200\0" "00001234B8\n:00000001FF\n", 27), 1, "0x00 in column 6 is not a hex digit"},
        {format::ihex, ":0000\n:00000001FF\n", 1, "too short for a record (2 bytes)"},
        {format::ihex, "\n\n:0000\r\n", 3, "too short for a record (2 bytes)"},
        {format::ihex, ":020000001234B8\rxyz\r:00000001FF\r", 2, "the line does not begin with ':'"},
        {format::srec, "S1 0500001234B4\nS9030000FC\n", 1, "0x20 in column 3 is not a hex digit"},
    };
    for (const bad& c : rows) {
        const image::parsed p = parsed(c.f, c.text);
        EXPECT_FALSE(p.ok()) << c.text;
        EXPECT_EQ(p.line, c.line) << c.text;
        EXPECT_EQ(p.reason, c.reason) << c.text;
    }
}

}  // namespace
