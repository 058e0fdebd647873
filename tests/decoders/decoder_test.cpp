// The sigrok decoder in decoders/eepio93, run by sigrok-cli, against the
// simulated chip's own transcript (log=) of the same wire: traces of the
// built program on several members of the family, traces of hand-made
// instruction sequences, and the real captures in tests/data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bus/wire.h"
#include "chip/geometry.h"
#include "roads/common/value.h"
#include "roads/sim/sim.h"
#include "roads/trace/trace.h"
#include "sim/eeprom.h"
#include "tests/support/program.h"
#include "tests/support/wave.h"

namespace {

using test::readfile;

// One annotation as sigrok-cli prints it with --protocol-decoder-samplenum:
// "SS-ES eepio93-1: TEXT".
struct ann {
    long ss = 0, es = 0;
    std::string text;
};

struct decoded {
    std::vector<ann> anns;
    std::string problem;  // sigrok-cli's exit status or a line it printed that is no annotation
};

// Runs sigrok-cli over vcd with the decoder as the source tree holds it.
// decoders: the -P argument (eepio93 with its options, a stack); show: the
// -A argument. The decoders are found through a folder of links, so that
// the one under test is the only eepio93 and nothing is written into the
// source tree.
decoded decode(const std::string& vcd, const std::string& decoders, const std::string& show) {
    test::tempdir dir;
    symlink(EEPIO_DECODERS "/eepio93", dir.path("eepio93").c_str());
    symlink(EEPIO_TESTS "/eepio93dump", dir.path("eepio93dump").c_str());
    test::result r =
        test::shell("SIGROKDECODE_DIR='" + dir.path("") + "' PYTHONDONTWRITEBYTECODE=1 sigrok-cli -i '" + vcd +
                    "' -I vcd -P '" + decoders + "' --protocol-decoder-samplenum -A '" + show + "' 2>&1");
    decoded d;
    if (r.status != 0) d.problem = "sigrok-cli (Debian package sigrok-cli) exit status " + std::to_string(r.status);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        ann a;
        int used = 0;
        std::size_t colon = line.find(": ");
        if (std::sscanf(line.c_str(), "%ld-%ld %*s%n", &a.ss, &a.es, &used) != 2 || colon == std::string::npos ||
            static_cast<std::size_t>(used) != colon + 1) {
            d.problem += "\n" + line;
            continue;
        }
        a.text = line.substr(colon + 2);
        d.anns.push_back(a);
    }
    return d;
}

// The instructions and programming cycles decoded, as the simulated chip's
// transcript writes them ("tick 63: READ 5: 1234", "tick 30252-31752: busy
// (erase)"), in the order of their first samples.
std::vector<std::string> transcript(std::vector<ann> anns) {
    std::ranges::stable_sort(anns, {}, &ann::ss);
    std::vector<std::string> lines;
    for (const ann& a : anns) {
        std::string t = "tick " + std::to_string(a.ss);
        if (a.text.starts_with("busy (")) t += "-" + std::to_string(a.es);
        lines.push_back(t + ": " + a.text);
    }
    return lines;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

testing::AssertionResult same(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i])
            return testing::AssertionFailure()
                   << "line " << i + 1 << ": decoded \"" << got[i] << "\", the chip's \"" << want[i] << "\"";
    }
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " lines decoded, " << want.size() << " in the transcript";
    return testing::AssertionSuccess();
}

std::vector<std::string> texts(const std::vector<ann>& anns) {
    std::vector<std::string> v;
    for (const ann& a : anns) v.push_back(std::to_string(a.ss) + "-" + std::to_string(a.es) + " " + a.text);
    return v;
}

// ---- the built program's commands ----

struct command {
    const char* name;                            // of the test case
    const char* chip;                            // the simulated member (chip=), nullptr for the default
    const char* named;                           // EEPIO_CHIP, nullptr for unset
    const char* busy;                            // the simulated cycle (busy=)
    const char* options;                         // of the decoder, after eepio93
    std::vector<std::vector<std::string>> runs;  // one after the other on one chip; IMAGE is an image file
};

void PrintTo(const command& c, std::ostream* o) { *o << c.name; }

class Commands : public testing::TestWithParam<command> {};

// Every command starts with a chip that has writes disabled, as after
// eepio's own EWDS or at power-up: the decoder is told so.
TEST_P(Commands, DecodeAsTheSimulatedChipTakesThem) {
    const command& c = GetParam();
    test::tempdir dir;
    const std::string chip = dir.path("chip.bin"), log = dir.path("t.log"), vcd = dir.path("t.vcd");
    const ::chip::geometry& g = c.chip ? *::chip::find(c.chip) : ::chip::defaultchip;
    std::string image(static_cast<std::size_t>(g.bytes()), '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 37 + 11);
    test::writefile(dir.path("image.bin"), image);

    std::map<std::string, std::string> env{
        {"EEPIO_PORT", std::string("sim") + (c.chip ? std::string(",chip=") + c.chip : "") + ",busy=" + c.busy +
                           ",log=" + log + ":" + chip},
        {"EEPIO_TRACE", vcd}};
    if (c.named) env["EEPIO_CHIP"] = c.named;
    for (std::vector<std::string> args : c.runs) {
        std::ranges::replace(args, std::string("IMAGE"), dir.path("image.bin"));
        SCOPED_TRACE(args[0]);
        test::result r = test::run(args, env);
        ASSERT_NE(r.status, 1) << r.err;
        const std::vector<std::string> want = lines(readfile(log));
        ASSERT_FALSE(want.empty()) << r.err;
        decoded d = decode(vcd, std::string("eepio93:writes=disabled") + c.options, "eepio93=instructions:cycles");
        ASSERT_EQ(d.problem, "");
        EXPECT_TRUE(same(transcript(d.anns), want));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, Commands,
    testing::Values(
        // The default chip, a 93C66 in 16-bit organisation.
        command{
            "c66", nullptr, nullptr, "100", "", {{"w", "5", "18", "52"}, {"r", "5"}, {"l", "IMAGE"}, {"s", "IMAGE"}}},
        command{"c46",
                "93c46",
                "93c46",
                "100",
                ":chip=93c46",
                {{"w", "63", "18", "52"}, {"r", "63"}, {"l", "IMAGE"}, {"s", "IMAGE"}}},
        command{"c46x8",
                "93c46x8",
                "93c46x8",
                "100",
                ":chip=93c46x8",
                {{"w", "127", "171"}, {"r", "127"}, {"l", "IMAGE"}, {"s", "IMAGE"}}},
        // Position 200 reaches the cell 72: the first address bit is don't care.
        command{"c56", "93c56", "93c56", "100", ":chip=93c56", {{"w", "100", "1", "2"}, {"r", "100"}, {"s", "IMAGE"}}},
        command{"c86", "93c86", "93c86", "1500", ":chip=93c86", {{"w", "1023", "18", "52"}, {"r", "1023"}}},
        command{"c86x8",
                "93c86x8",
                "93c86x8",
                "100",
                ":chip=93c86x8",
                {{"w", "2047", "171"}, {"r", "2047"}, {"s", "IMAGE"}}},
        // The chip told by its width instead of its name.
        command{"widths", "93c46", "93c46", "100", ":addrbits=6:wordsize=16", {{"w", "60", "1", "2"}, {"r", "60"}}},
        // A 93C66 named a 93C46: CS cuts EWEN and WRITE short, so ERASE
        // finds writes disabled.
        command{"shorter", "93c66", "93c46", "100", ":chip=93c66", {{"w", "5", "18", "52"}, {"r", "5"}}},
        // A 93C46 named a 93C86: the read goes on past the word.
        command{"longer", "93c46", "93c86", "100", ":chip=93c46", {{"r", "5"}}},
        // The erase outlasts the polls: the WRITE that follows them goes to
        // a busy chip, which ignores it.
        command{"busy", nullptr, nullptr, "300000", "", {{"w", "5", "18", "52"}}}),
    [](const testing::TestParamInfo<command>& i) { return std::string(i.param.name); });

TEST(Decoder, AReadOfWordFiveDecodesFieldByField) {
    test::tempdir dir;
    const std::string chip = dir.path("chip.bin"), vcd = dir.path("r5.vcd");
    ASSERT_EQ(test::run({"w", "5", "18", "52"}, {{"EEPIO_PORT", "sim:" + chip}}).status, 0);
    ASSERT_EQ(test::run({"r", "5"}, {{"EEPIO_PORT", "sim:" + chip}, {"EEPIO_TRACE", vcd}}).status, 0);
    decoded d = decode(vcd, "eepio93", "eepio93");
    ASSERT_EQ(d.problem, "");
    // The idle runs clock with CS low (five rising edges each); the start
    // bit's edge is at tick 63, each slot six ticks; the chip drives the
    // dummy 0 in the slot of A0 and the word in the sixteen after it.
    EXPECT_EQ(texts(d.anns), (std::vector<std::string>{
                                 "3-27 5 clocks with CS low: ignored",
                                 "63-69 Start bit",
                                 "69-81 Opcode 10: READ",
                                 "81-129 Address 5",
                                 "123-129 Dummy 0",
                                 "129-222 Cell 5: 1234",
                                 "63-222 READ 5: 1234",
                                 "225-249 5 clocks with CS low: ignored",
                             }));
}

TEST(Decoder, AChipOtherThanTheOneNamedGivesNoDummy0) {
    // A 93C46 sends its dummy 0 after six address bits; read as a 93C86 the
    // slot of the tenth (ticks 135 to 141) holds a data bit.
    test::tempdir dir;
    const std::string vcd = dir.path("r.vcd");
    test::run(
        {"r", "5"},
        {{"EEPIO_PORT", "sim,chip=93c46:" + dir.path("chip.bin")}, {"EEPIO_CHIP", "93c86"}, {"EEPIO_TRACE", vcd}});
    decoded d = decode(vcd, "eepio93:chip=93c86", "eepio93=instructions:warnings");
    ASSERT_EQ(d.problem, "");
    EXPECT_EQ(texts(d.anns), (std::vector<std::string>{
                                 "3-27 5 clocks with CS low: ignored",
                                 "135-141 No dummy 0: DO high after the last address bit",
                                 "63-234 READ 5: ffff",
                                 "237-261 5 clocks with CS low: ignored",
                             }));
}

TEST(Decoder, RefusesOptionsThatNameNoChip) {
    test::tempdir dir;
    const std::string vcd = dir.path("r.vcd");
    ASSERT_EQ(test::run({"r", "5"}, {{"EEPIO_PORT", "sim:" + dir.path("chip.bin")}, {"EEPIO_TRACE", vcd}}).status, 0);
    struct row {
        const char *options, *why;
    };
    const row rows[] = {
        {":chip=93c57",
         "chip must be one of 93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, 93c76x8, 93c86, "
         "93c86x8"},
        {":addrbits=1", "addrbits must be 2 to 16, or 0 for the chip's"},
        {":addrbits=17", "addrbits must be 2 to 16, or 0 for the chip's"},
        {":wordsize=12", "wordsize must be 8 or 16, or 0 for the chip's"},
        {":writes=yes", "writes must be one of unknown, disabled, enabled"},
    };
    for (const row& c : rows) {
        decoded d = decode(vcd, std::string("eepio93") + c.options, "eepio93");
        EXPECT_NE(d.problem.find("sigrok-cli (Debian package sigrok-cli) exit status 1"), std::string::npos)
            << c.options;
        EXPECT_NE(d.problem.find(std::string("eepio93-1: ") + c.why + "\n"), std::string::npos) << d.problem;
        EXPECT_TRUE(d.anns.empty()) << c.options;
    }
}

TEST(Decoder, PassesEachInstructionAndPollOnToAStackedDecoder) {
    test::tempdir dir;
    const std::string log = dir.path("t.log"), vcd = dir.path("w.vcd");
    test::run({"w", "5", "18", "52"},
              {{"EEPIO_PORT", "sim,busy=150,log=" + log + ":" + dir.path("chip.bin")}, {"EEPIO_TRACE", vcd}});
    // the READ of word 0 that tells the chip's width, then
    // tick 30504-30654: busy (erase), tick 30822-30972: busy (write)
    const std::vector<std::string> want = lines(readfile(log));
    ASSERT_EQ(want.size(), 7U);
    long cycles[2][2];
    ASSERT_EQ(std::sscanf(want[3].c_str(), "tick %ld-%ld", &cycles[0][0], &cycles[0][1]), 2);
    ASSERT_EQ(std::sscanf(want[5].c_str(), "tick %ld-%ld", &cycles[1][0], &cycles[1][1]), 2);

    decoded d = decode(vcd, "eepio93,eepio93dump", "eepio93dump");
    ASSERT_EQ(d.problem, "");
    // Each run of polls as one line: the items in order, and the polls
    // checked against the cycle: busy before its end, the poll that shows
    // ready taking its DO at the falling edge after it.
    std::vector<std::string> items;
    int cycle = 0;
    long at = 0;  // where the last poll ended
    for (const ann& a : d.anns) {
        const bool busy = a.text == "['BUSY', None, None, None]", ready = a.text == "['READY', None, None, None]";
        if (!busy && !ready) {
            items.push_back(a.text);
            continue;
        }
        ASSERT_LT(cycle, 2) << a.ss;
        const long from = cycles[cycle][0], to = cycles[cycle][1];
        if (items.empty() || items.back() != "polls") {
            items.push_back("polls");
            EXPECT_GT(a.ss, from);
        } else {
            EXPECT_EQ(a.ss, at) << "polls follow each other";
        }
        at = a.es;
        EXPECT_EQ(a.es - a.ss, 6) << a.ss;
        // The poll's DO is the one just before its falling edge, three
        // ticks after its rising one.
        EXPECT_EQ(ready, a.ss + 3 > to) << a.ss;
        if (ready) ++cycle;
    }
    EXPECT_EQ(items, (std::vector<std::string>{
                         "['READ', 0, [65535], None]",
                         "['EWEN', None, None, None]",
                         "['ERASE', 5, None, None]",
                         "polls",
                         "['WRITE', 5, 4660, None]",
                         "polls",
                         "['EWDS', None, None, None]",
                     }));

    const std::string r5 = dir.path("r.vcd");
    test::run({"r", "5"}, {{"EEPIO_PORT", "sim:" + dir.path("chip.bin")}, {"EEPIO_TRACE", r5}});
    decoded r = decode(r5, "eepio93,eepio93dump", "eepio93dump");
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(texts(r.anns), std::vector<std::string>{"63-222 ['READ', 5, [4660], None]"});
}

// ---- hand-made sequences on the simulated chip ----

// Sends the n low bits of v, most significant first, one slot each.
void bits(bus::op& o, unsigned v, int n) {
    for (int k = n - 1; k >= 0; --k) bus::sendbit(o, (v >> k) & 1U);
}

// An instruction of a 93C66 x16 (8 address bits) after a select run: the
// start bit, the opcode, the address field and data bits.
void instr(bus::op& o, unsigned op, unsigned address, int databits = 0, unsigned data = 0) {
    bus::selectrun(o);
    bits(o, 1, 1);
    bits(o, op, 2);
    bits(o, address, 8);
    bits(o, data, databits);
}

void ewen(bus::op& o) {
    instr(o, 0, 0xFF);
    bus::idlerun(o);
}

// The simulated chip of an EEPIO_PORT value.
std::unique_ptr<bus::seam> simulated(const std::string& value) {
    return roads::simulated::open(roads::simulated::parse(roads::split(value)));
}

// The chip is deselected once, then polled.
void wait(bus::op& o) {
    bus::idlerun(o);
    bus::waitready(o);
}

// One tick of levels of its own, the clock's phase aside.
void raw(bus::op& o, bool cs, bool sk, bool di) {
    bus::carry(o);
    test::onetick(
        o.seam, static_cast<std::uint8_t>((cs ? bus::cs.mask : 0) | (sk ? bus::sk.mask : 0) | (di ? bus::di.mask : 0)));
    ++o.basetick;
}

// ERASE 5 with no EWEN before it, and a wait.
void eraseonly(bus::op& o) {
    bus::idlerun(o);
    instr(o, 3, 5);
    wait(o);
    bus::idlerun(o);
}

struct sequence {
    const char* name;
    std::function<void(bus::op&)> drive;
    const char* options;                // of the decoder, after eepio93
    std::vector<std::string> warnings;  // besides the idle runs' five clocks with CS low
    std::vector<std::string> cells;     // the words read, as the DO row shows them
    // Where the wire cannot tell what the chip did: a line of its
    // transcript (after "tick N: ") and what the decoder says instead, ""
    // for nothing.
    std::map<std::string, std::string> unknown = {};
    // When given, the items a stacked decoder receives, the polls left out.
    std::vector<std::string> items = {};
};

// Each sequence runs on a fresh simulated 93C66 with writes disabled, as at
// power-up, its transcript kept; the decoder's instructions and cycles must
// be the transcript's lines.
void check(const sequence& c) {
    SCOPED_TRACE(c.name);
    test::tempdir dir;
    const std::string log = dir.path("t.log"), vcd = dir.path("t.vcd");
    {
        auto seam = roads::trace(simulated("sim,busy=150,log=" + log + ":" + dir.path("chip.bin")), vcd.c_str());
        {
            bus::op o{*seam};
            c.drive(o);
            bus::carry(o);
        }
        seam->finish();
    }
    std::vector<std::string> want;
    for (const std::string& line : lines(readfile(log))) {
        const std::size_t text = line.find(": ") + 2;
        auto it = c.unknown.find(line.substr(text));
        if (it == c.unknown.end()) want.push_back(line);
        else if (!it->second.empty()) want.push_back(line.substr(0, text) + it->second);
    }
    ASSERT_FALSE(want.empty());
    decoded d = decode(vcd, std::string("eepio93") + c.options, "eepio93=instructions:cycles");
    ASSERT_EQ(d.problem, "");
    EXPECT_TRUE(same(transcript(d.anns), want));

    decoded w = decode(vcd, std::string("eepio93") + c.options, "eepio93=warnings");
    ASSERT_EQ(w.problem, "");
    std::vector<std::string> warnings;
    for (const ann& a : w.anns) {
        if (a.text != "5 clocks with CS low: ignored") warnings.push_back(a.text);
    }
    EXPECT_EQ(warnings, c.warnings);

    decoded r = decode(vcd, std::string("eepio93") + c.options, "eepio93=data-out");
    ASSERT_EQ(r.problem, "");
    std::vector<std::string> cells;
    for (const ann& a : r.anns) cells.push_back(a.text);
    EXPECT_EQ(cells, c.cells);

    if (c.items.empty()) return;
    decoded stacked = decode(vcd, std::string("eepio93") + c.options + ",eepio93dump", "eepio93dump");
    ASSERT_EQ(stacked.problem, "");
    std::vector<std::string> items;
    for (const ann& a : stacked.anns) {
        if (!a.text.starts_with("['BUSY'") && !a.text.starts_with("['READY'")) items.push_back(a.text);
    }
    EXPECT_EQ(items, c.items);
}

TEST(Decoder, HandMadeSequencesDecodeAsTheSimulatedChipTakesThem) {
    const sequence cases[] = {
        {"after EWDS the decoder knows that an ERASE is ignored",
         [](bus::op& o) {
             bus::idlerun(o);
             instr(o, 0, 0x00);
             bus::idlerun(o);
             instr(o, 3, 5);
             wait(o);
             bus::idlerun(o);
         },
         "",
         {},
         {}},
        {"ERAL, then WRAL after the polls with CS still high, then EWDS likewise",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 0, 0x80);
             wait(o);
             bits(o, 1, 1);
             bits(o, 0, 2);
             bits(o, 0x40, 8);
             bits(o, 0x4242, 16);
             wait(o);
             instr(o, 0, 0x00);
             bus::idlerun(o);
         },
         "",
         {},
         {}},
        {"CS cuts a WRITE short in its data",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 1, 5, 10, 0x155);
             bus::idlerun(o);
         },
         "",
         {},
         {}},
        {"a read from the last cell goes on with the first",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 1, 0, 16, 0x1234);
             wait(o);
             bus::idlerun(o);
             instr(o, 2, 255);
             for (int k = 0; k < 35; ++k) bus::readbit(o);
             bus::idlerun(o);
         },
         "",
         {},
         {"Cell 255: ffff", "Cell 0: 1234", "+3 bits"}},
        {"CS high from the first tick, and a read that CS ends at its dummy 0",
         [](bus::op& o) {
             bits(o, 1, 1);
             bits(o, 2, 2);
             bits(o, 5, 8);
             bus::idlerun(o);
         },
         "",
         {},
         {}},
        {"polls by CS alone, with no clock: the cycle ends on a tick with CS rising",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 3, 5);
             bus::idlerun(o);
             // CS falls after A0, 150 ticks before the chip is ready: the
             // idle run's 30 and 20 pulses of six; the 21st finds it ready.
             for (int k = 0; k < 25; ++k) {
                 for (int t = 0; t < 6; ++t) raw(o, t < 3, false, false);
             }
             bus::idlerun(o);
         },
         "",
         {},
         {}},
        {"an ERASE at power-up, the decoder told that writes are disabled", eraseonly, ":writes=disabled", {}, {}},
        {"SK rises with CS: the chip takes the edge; SK rises as CS falls: it does not",
         [](bus::op& o) {
             bus::idlerun(o);  // ends with SK high
             raw(o, false, false, false);
             raw(o, true, true, true);  // the start bit
             raw(o, true, false, false);
             bits(o, 0, 2);
             bits(o, 0xFF, 8);
             raw(o, true, false, false);
             raw(o, false, true, false);
             raw(o, false, false, false);
             bus::idlerun(o);
         },
         "",
         {"6 clocks with CS low: ignored"},
         {}},
        // The chip shows its status a moment after CS rises: a start bit
        // clocked on that very tick, in a cycle no poll has seen end, may
        // reach a busy chip, which ignores it, or a ready one.
        {"EWDS clocked as CS rises in the WRITE's cycle: the chip may ignore it, and here it does",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 1, 5, 16, 0x1234);
             bus::idlerun(o);  // the cycle, 150 ticks, starts as CS falls
             raw(o, false, false, false);
             raw(o, true, true, true);  // EWDS's start bit
             raw(o, true, false, false);
             bits(o, 0, 2);
             bits(o, 0x00, 8);
             raw(o, true, false, false);
             wait(o);  // still busy: the write has 50 of its ticks to go
             bus::idlerun(o);
             instr(o, 0, 0x80);
             wait(o);
             bus::idlerun(o);
         },
         "",
         {"6 clocks with CS low: ignored"},
         {},
         {{"EWDS ignored: busy", "EWDS possibly ignored: start bit as CS rose, in a cycle"}},
         {"['EWEN', None, None, None]", "['WRITE', 5, 4660, None]", "['EWDS', None, None, 'maybe busy']",
          "['ERAL', None, None, None]"}},
        {"a cycle waited out with CS low and no poll",
         [](bus::op& o) {
             bus::idlerun(o);
             ewen(o);
             instr(o, 1, 5, 16, 0x1234);
             for (int k = 0; k < 6; ++k) bus::idlerun(o);
             // CS rises, and the start bit follows with no clock between.
             raw(o, false, false, false);
             raw(o, true, false, false);
             bits(o, 1, 1);
             bits(o, 2, 2);
             bits(o, 5, 8);
             for (int k = 0; k < 16; ++k) bus::readbit(o);
             bus::idlerun(o);
         },
         "",
         {"30 clocks with CS low: ignored", "No cycle seen: CS low until the chip was ready"},
         {"Cell 5: 1234"},
         {{"busy (write)", ""}}},
    };
    for (const sequence& c : cases) check(c);
}

TEST(Decoder, AnEraseThatNeverShowsBusyIsFlaggedWhereTheDecoderCannotTellWhy) {
    // Not told how the capture starts, the decoder takes the ERASE for one
    // the chip carries out, and the first poll shows that no cycle ran: CS
    // falls at tick 126 after A0, rises at 156 for the poll, whose falling
    // SK edge comes with CS falling at 162.
    test::tempdir dir;
    const std::string vcd = dir.path("t.vcd");
    {
        auto seam = roads::trace(simulated("sim,busy=150:" + dir.path("chip.bin")), vcd.c_str());
        {
            bus::op o{*seam};
            eraseonly(o);
            bus::carry(o);
        }
        seam->finish();
    }
    decoded d = decode(vcd, "eepio93", "eepio93=instructions:cycles:polls:warnings");
    ASSERT_EQ(d.problem, "");
    EXPECT_EQ(texts(d.anns), (std::vector<std::string>{
                                 "3-27 5 clocks with CS low: ignored",
                                 "63-126 ERASE 5",
                                 "129-153 5 clocks with CS low: ignored",
                                 "159-162 Ready at the first poll: no busy cycle seen",
                                 "159-162 Ready",
                                 "165-189 5 clocks with CS low: ignored",
                             }));
}

// What a capture cannot show is said, not guessed: a READ that the
// capture's end cuts off with CS still high is shown as far as it came; a
// capture without DO (sigrok-cli reads the missing channel as low) or with
// DO held low is told by DO never reading high.
TEST(Decoder, WarnsWhereTheCaptureCannotShowWhatTheChipDid) {
    test::tempdir dir;
    const std::string cut = dir.path("cut.vcd"), full = dir.path("r.vcd"), nodo = dir.path("nodo.vcd");
    {
        auto seam = roads::trace(simulated("sim:" + dir.path("chip.bin")), cut.c_str());
        {
            bus::op o{*seam};
            bus::idlerun(o);
            instr(o, 2, 5);
            for (int k = 0; k < 20; ++k) bus::readbit(o);
            bus::carry(o);
        }
        seam->finish();
    }
    ASSERT_EQ(test::run({"r", "5"}, {{"EEPIO_PORT", "sim:" + dir.path("chip.bin")}, {"EEPIO_TRACE", full}}).status, 0);
    // The trace without its DO: its variable and every change of it.
    std::string v;
    for (const std::string& line : lines(readfile(full))) {
        if (line.find(" DO ") == std::string::npos && !(line.size() == 2 && line[1] == '$')) v += line + "\n";
    }
    ASSERT_EQ(v.find(" DO "), std::string::npos);
    test::writefile(nodo, v);
    struct row {
        std::string vcd;
        std::vector<std::string> anns;  // instructions and warnings
    };
    const row rows[] = {
        {cut,
         {"3-27 5 clocks with CS low: ignored", "63-243 Capture ends with CS high in READ 5",
          "63-243 READ 5: ffff +4 bits"}},
        {nodo,
         {"0-249 DO never high: not captured, or held low", "3-27 5 clocks with CS low: ignored", "63-222 READ 5: 0000",
          "225-249 5 clocks with CS low: ignored"}},
    };
    for (const row& c : rows) {
        decoded d = decode(c.vcd, "eepio93", "eepio93=instructions:warnings");
        ASSERT_EQ(d.problem, "");
        std::ranges::stable_sort(d.anns, {}, &ann::ss);
        EXPECT_EQ(texts(d.anns), c.anns) << c.vcd;
    }
}

// ---- the real captures ----

struct change {
    long from;
    std::string levels;  // CS, SK, DI, DO: "1,0,1,1"
};

// A capture of tests/data: changes only, each row the sample from which its
// levels hold; the last row closes it.
std::vector<change> load(const std::string& name) {
    std::ifstream f(std::string(EEPIO_DATA) + "/" + name);
    std::vector<change> rows;
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "sample,cs,sk,di,do") << name;
    while (std::getline(f, line)) {
        std::size_t comma = line.find(',');
        rows.push_back({std::stol(line.substr(0, comma)), line.substr(comma + 1)});
    }
    return rows;
}

// The capture as a VCD at its sample rate (a period of ns nanoseconds), one
// sample per time unit, closed at the capture's last row.
void writevcd(const std::vector<change>& rows, int ns, const std::string& path) {
    static constexpr const char* names[] = {"CS", "SK", "DI", "DO"};
    std::string v = "$timescale " + std::to_string(ns) + " ns $end\n$scope module capture $end\n";
    for (int i = 0; i < 4; ++i)
        v += std::string("$var wire 1 ") + static_cast<char>('!' + i) + " " + names[i] + " $end\n";
    v += "$upscope $end\n$enddefinitions $end\n";
    std::string shown = "x,x,x,x";
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        v += "#" + std::to_string(rows[r].from) + "\n";
        for (int i = 0; i < 4; ++i) {
            char now = rows[r].levels[2 * static_cast<std::size_t>(i)];
            if (now != shown[2 * static_cast<std::size_t>(i)])
                v += std::string(1, now) + static_cast<char>('!' + i) + "\n";
        }
        shown = rows[r].levels;
    }
    v += "#" + std::to_string(rows.back().from) + "\n";
    test::writefile(path, v);
}

TEST(Decoder, TheM93c66CaptureHoldsItsReadsWritesAndCycles) {
    test::tempdir dir;
    writevcd(load("m93c66-capture.csv"), 250, dir.path("c.vcd"));
    decoded d = decode(dir.path("c.vcd"), "eepio93:chip=93c66", "eepio93=instructions:cycles");
    ASSERT_EQ(d.problem, "");
    // The instructions at the samples where the simulated chip takes them
    // too (tests/sim/capture_test.cpp); each cycle from CS falling to DO rising
    // in the poll after it, as the real chip shows it.
    EXPECT_TRUE(same(transcript(d.anns), {
                                             "tick 2517: READ 0: 4242",
                                             "tick 3288: READ 0: 4242 4242 4242 4242",
                                             "tick 4736: EWEN",
                                             "tick 5241: ERASE 0",
                                             "tick 5394-10725: busy (erase)",
                                             "tick 11123: ERAL",
                                             "tick 11277-16720: busy (erase)",
                                             "tick 17119: WRITE 0: 4242",
                                             "tick 17492-28373: busy (write)",
                                             "tick 28738: WRAL: 4242",
                                             "tick 29112-40065: busy (write)",
                                             "tick 40456: EWDS",
                                         }));
}

TEST(Decoder, The93lc46bAnd93lc56CapturesHoldTheirReadsAndWords) {
    struct capture {
        const char* file;
        const char* chip;
        std::vector<int> reads;  // the cells, in order
        const char* w0;
        const char* w1;
        const char* after;  // what follows each word read
    };
    auto cells = [](std::initializer_list<std::pair<int, int>> ranges, std::vector<int> v = {}) {
        for (auto [a, b] : ranges) {
            for (int i = a; i <= b; ++i) v.push_back(i);
        }
        return v;
    };
    const capture captures[] = {
        {"93lc46b-capture.csv", "93c46", cells({{0, 61}}, {1}), "8888", "1234", ""},
        {"93lc56-capture.csv", "93c56", cells({{0, 20}, {32, 40}, {32, 45}, {41, 60}, {97, 101}, {93, 96}}), "0015",
         "01ce", " +1 bits"},
    };
    for (const capture& c : captures) {
        SCOPED_TRACE(c.file);
        test::tempdir dir;
        const std::vector<change> rows = load(c.file);
        writevcd(rows, 125, dir.path("c.vcd"));
        decoded d = decode(dir.path("c.vcd"), std::string("eepio93:chip=") + c.chip, "eepio93=instructions:cycles");
        ASSERT_EQ(d.problem, "");
        const std::vector<std::string> got = transcript(d.anns);

        // The simulated chip, fed the capture one sample per port write,
        // takes the same instructions at the same samples; its cells are
        // not the real chip's, so the data read are left out.
        sim::eeprom model(sim::config{.member = *::chip::find(c.chip), .logging = true});
        for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
            const std::string& l = rows[r].levels;
            std::uint8_t w = static_cast<std::uint8_t>(
                (l[0] == '1' ? bus::cs.mask : 0) | (l[2] == '1' ? bus::sk.mask : 0) | (l[4] == '1' ? bus::di.mask : 0));
            for (long s = rows[r].from; s < rows[r + 1].from; ++s) model.out(w);
        }
        auto head = [](std::vector<std::string> v) {
            for (std::string& line : v) {
                std::size_t read = line.find(": READ ");
                if (read != std::string::npos) line.resize(line.find(':', read + 2) + 1);
            }
            return v;
        };
        EXPECT_TRUE(same(head(got), head(lines(model.log()))));

        // The cells read, in order, each word whole and read alike every
        // time, words 0 and 1 as the capture's notes give them.
        std::vector<int> read;
        std::map<int, std::string> words;
        for (const std::string& line : got) {
            int tick = 0, cell = 0;
            char word[8] = {};
            int used = 0;
            if (std::sscanf(line.c_str(), "tick %d: READ %d: %4[0-9a-f]%n", &tick, &cell, word, &used) != 3) continue;
            read.push_back(cell);
            EXPECT_EQ(line.substr(static_cast<std::size_t>(used)), c.after) << line;
            auto [it, fresh] = words.emplace(cell, word);
            EXPECT_TRUE(fresh || it->second == word) << line;
        }
        EXPECT_EQ(read, c.reads);
        EXPECT_EQ(words[0], c.w0);
        EXPECT_EQ(words[1], c.w1);
    }
}

}  // namespace
