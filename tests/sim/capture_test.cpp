// The simulated chip against real ones: logic-analyser captures of an ST
// M93C66 (4 MHz sampling) driven by a microcontroller, a Microchip 93LC46B
// and an ATC 93LC56 (8 MHz) read by two other masters, each replayed one
// sample per port write into the simulated member of its kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bus/wire.h"
#include "sim/eeprom.h"
#include "tests/support/family.h"

namespace {

struct levels {
    bool cs, sk, di, dout;
};

// A capture holds changes only: each row gives the sample from which its
// levels hold; the last row closes it.
struct change {
    std::size_t from;
    levels at;
};

std::vector<change> load(const std::string& name) {
    const std::string path = std::string(EEPIO_DATA) + "/" + name;
    std::ifstream f(path);
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "sample,cs,sk,di,do") << path;
    std::vector<change> rows;
    while (std::getline(f, text)) {
        std::istringstream row(text);
        long from = 0;
        int cs = 0, sk = 0, di = 0, dout = 0;
        char c1, c2, c3, c4;
        row >> from >> c1 >> cs >> c2 >> sk >> c3 >> di >> c4 >> dout;
        EXPECT_TRUE(row && c1 == ',' && c4 == ',') << text;
        EXPECT_TRUE(rows.empty() ? from == 0 : from > static_cast<long>(rows.back().from)) << text;
        rows.push_back({static_cast<std::size_t>(from), {cs != 0, sk != 0, di != 0, dout != 0}});
    }
    EXPECT_GE(rows.size(), 2U) << path;
    return rows;
}

bool rising(const levels& before, const levels& now) { return now.cs && now.sk && !before.sk; }
bool falling(const levels& before, const levels& now) { return now.cs && before.sk && !now.sk; }

// Steps c through the capture, one out() per sample (a row's levels again
// until the next row), and calls look(sample, before, now) after the out()
// of each sample where the levels change. Nothing is allocated per sample.
template <typename F>
void replay(const std::vector<change>& rows, sim::eeprom& c, F look) {
    levels before = rows.front().at;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const levels& now = rows[i].at;
        std::uint8_t w = 0;
        if (now.cs) w |= bus::cs.mask;
        if (now.sk) w |= bus::sk.mask;
        if (now.di) w |= bus::di.mask;
        c.out(w);
        look(rows[i].from, before, now);
        for (std::size_t s = rows[i].from + 1; s < rows[i + 1].from; ++s) c.out(w);
        before = now;
    }
}

bool dout(sim::eeprom& c) { return (c.in() & bus::dout.mask) != 0; }

struct state {
    std::uint16_t w0, w1;
    bool enabled, busy;
    bool operator==(const state&) const = default;
};

std::ostream& operator<<(std::ostream& o, const state& s) {
    return o << std::hex << s.w0 << " " << s.w1 << std::dec << (s.enabled ? " enabled" : " disabled")
             << (s.busy ? " busy" : " idle");
}

TEST(Capture, ModelMatchesTheRealChipOnDoAndDecodesEveryInstruction) {
    const std::vector<change> cap = load("m93c66-capture.csv");
    ASSERT_EQ(cap.back().from, 50000U);
    // The capture's memory, and its cycle lengths from CS falling to DO
    // rising after the ERASE and after the WRITE.
    sim::eeprom c(sim::config{.busyerase = 5331, .busywrite = 10881, .logging = true});
    std::ranges::fill(c.mem, 0x4242);

    // Busy-to-ready edges of the real chip: DO rising with CS high after a
    // low longer than any read-out gives (65 bits of about 15 samples).
    std::vector<std::size_t> readyedges;
    std::size_t lowfrom = 0;
    for (std::size_t i = 1; i < cap.size(); ++i) {
        const levels &q = cap[i - 1].at, &p = cap[i].at;
        if (q.dout && !p.dout) lowfrom = cap[i].from;
        if (!q.dout && p.dout && p.cs && cap[i].from - lowfrom > 2000) readyedges.push_back(cap[i].from);
    }
    ASSERT_EQ(readyedges.size(), 4U);  // after ERASE, ERAL, WRITE and WRAL
    // The model has one cycle length for ERASE and ERAL and one for WRITE
    // and WRAL. The real chip took longer over the whole-chip ERAL and WRAL
    // (112 and 72 samples), so the model turns ready up to 112 samples, or
    // eight poll clocks, before it: 13 polls disagree. Polls within 120
    // samples before a ready edge are not compared; after it both are ready.
    constexpr std::size_t window = 120;
    auto nearready = [&](std::size_t s) {
        for (std::size_t e : readyedges) {
            if (s < e && e - s <= window) return true;
        }
        return false;
    };

    int compared = 0, busypolls = 0, excluded = 0;
    std::vector<state> atdeselect;
    // What eepio takes for a chip that started its cycle: DO low in the
    // first poll, when CS rises again after the instruction. The real chip
    // shows busy at the first clock of every such poll.
    int firstpolls = 0;
    bool polling = false;
    replay(cap, c, [&](std::size_t s, const levels& q, const levels& p) {
        if (q.cs && !p.cs) atdeselect.push_back({c.mem[0], c.mem[1], c.enabled(), c.busy()});
        if (!q.cs && p.cs && c.busy()) polling = true;
        if (polling && falling(q, p)) {
            EXPECT_FALSE(p.dout) << "sample " << s << ": busy at the first poll";
            ++firstpolls;
            polling = false;
        }
        // DO changes after the rising edge; on the falling edge it is steady.
        // This board pulls DO up, so it reads 1 wherever the chip lets go of
        // it, as the model's does: every falling edge is compared.
        if (!falling(q, p)) return;
        if (nearready(s)) {
            ++excluded;
            return;
        }
        ++compared;
        if (!p.dout) ++busypolls;
        EXPECT_EQ(dout(c), p.dout) << "sample " << s;
    });
    // Not vacuous: read-outs and thousands of polls, few of them left out
    // (at most nine clocks of about 14 samples fit in each window).
    EXPECT_GT(compared, 2000);
    EXPECT_GT(busypolls, 1500);
    EXPECT_LE(excluded, 4 * 9);
    EXPECT_EQ(firstpolls, 4);  // after ERASE, ERAL, WRITE and WRAL

    // What the model made of each selection, seen as CS falls.
    const state expect[] = {
        {0x4242, 0x4242, false, false},                                  // READ 0
        {0x4242, 0x4242, false, false},                                  // READ 0 to 3
        {0x4242, 0x4242, true, false},                                   // EWEN
        {0xFFFF, 0x4242, true, true},                                    // ERASE 0: its cycle starts
        {0xFFFF, 0x4242, true, false},                                   // the wait
        {0xFFFF, 0xFFFF, true, true},                                    // ERAL
        {0xFFFF, 0xFFFF, true, false},  {0x4242, 0xFFFF, true, true},    // WRITE 0
        {0x4242, 0xFFFF, true, false},  {0x4242, 0x4242, true, true},    // WRAL
        {0x4242, 0x4242, true, false},  {0x4242, 0x4242, false, false},  // EWDS
    };
    ASSERT_EQ(atdeselect.size(), std::size(expect));
    for (std::size_t i = 0; i < atdeselect.size(); ++i) EXPECT_EQ(atdeselect[i], expect[i]) << i;
    for (std::uint16_t word : c.mem) ASSERT_EQ(word, 0x4242);
    // Each instruction at the sample of its start bit (the first rising SK
    // with DI high after CS rose), each cycle from CS falling.
    EXPECT_EQ(c.log(),
              "tick 2517: READ 0: 4242\n"
              "tick 3288: READ 0: 4242 4242 4242 4242\n"
              "tick 4736: EWEN\n"
              "tick 5241: ERASE 0\n"
              "tick 5394-10725: busy (erase)\n"
              "tick 11123: ERAL\n"
              "tick 11277-16608: busy (erase)\n"
              "tick 17119: WRITE 0: 4242\n"
              "tick 17492-28373: busy (write)\n"
              "tick 28738: WRAL: 4242\n"
              "tick 29112-39993: busy (write)\n"
              "tick 40456: EWDS\n");
}

// What the test reads from a capture whose master only reads, with the
// member's address width and word size from the test's own table: every
// READ (start bit, 10, the address field), the bits DO gives after its last
// address bit and the cells they come from, and the samples where the chip
// drives DO: each falling SK edge from that bit until CS falls.
struct reads {
    int count = 0;
    std::vector<std::size_t> driven;
    std::vector<int> bits;           // cell * org + bit: the level seen, -1 for none
    std::vector<std::string> heads;  // "tick S: READ A:" for each, S its start bit
};

reads decode(const std::vector<change>& rows, const test::member& m) {
    reads r;
    r.bits.assign(static_cast<std::size_t>(m.cells * m.org), -1);
    const int headbits = 2 + m.addrbits;
    bool started = false, reading = false;
    int n = 0;           // bits after the start bit
    unsigned head = 0;   // those bits
    unsigned first = 0;  // the cell a READ starts with
    long k = -1;         // data bits seen after the dummy 0
    levels before = rows.front().at;
    for (const change& row : rows) {
        const levels& now = row.at;
        if (before.cs && !now.cs) {
            EXPECT_TRUE(reading || n < headbits) << "sample " << row.from << ": an instruction other than READ";
            if (started && !reading) r.heads.pop_back();
            started = reading = false;
            n = 0;
            head = 0;
        } else if (rising(before, now) && !reading) {
            if (started) {
                head = head << 1 | (now.di ? 1U : 0U);
                if (++n == headbits && head >> m.addrbits == 2) {
                    reading = true;
                    k = -1;
                    ++r.count;
                    first = head & static_cast<unsigned>(m.cells - 1);
                    r.heads.back().append(std::to_string(first)).append(":");
                }
            } else if (now.di) {
                started = true;
                r.heads.push_back("tick " + std::to_string(row.from) + ": READ ");
            }
        } else if (falling(before, now) && reading) {
            r.driven.push_back(row.from);
            if (k < 0) {
                EXPECT_FALSE(now.dout) << "sample " << row.from << ": the dummy 0";
            } else {
                unsigned cell = (first + static_cast<unsigned>(k / m.org)) % static_cast<unsigned>(m.cells);
                int& b = r.bits[cell * static_cast<unsigned>(m.org) + static_cast<unsigned>(m.org - 1 - k % m.org)];
                EXPECT_TRUE(b < 0 || b == now.dout)
                    << "sample " << row.from << ": cell " << cell << " read otherwise before";
                b = now.dout;
            }
            ++k;
        }
        before = now;
    }
    // A frame the capture cuts off at its end is no READ.
    if (started && !reading) r.heads.pop_back();
    return r;
}

TEST(Capture, ModelMatches93lc46bAnd93lc56WhereverTheyDriveDo) {
    struct row {
        const char* file;
        const char* kind;
        std::size_t samples;
        int reads;
        std::uint16_t w0, w1;  // words 0 and 1 as the captures' notes give them
    };
    const row rows[] = {
        {"93lc46b-capture.csv", "93c46", 70996, 63, 0x8888, 0x1234},
        {"93lc56-capture.csv", "93c56", 4490985, 73, 0x0015, 0x01ce},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.file);
        const std::vector<change> cap = load(c.file);
        ASSERT_EQ(cap.back().from, c.samples);
        const test::member* m = test::lookup(c.kind);
        ASSERT_NE(m, nullptr);
        const reads got = decode(cap, *m);
        ASSERT_EQ(got.count, c.reads);
        ASSERT_EQ(got.heads.size(), static_cast<std::size_t>(c.reads));

        // The cells as the capture shows them; bits it never shows are 0
        // and never compared.
        sim::eeprom chip(sim::config{.member = *chip::find(c.kind), .logging = true});
        for (std::size_t cell = 0; cell < chip.mem.size(); ++cell) {
            std::uint16_t w = 0;
            for (int b = 0; b < m->org; ++b) {
                if (got.bits[cell * static_cast<std::size_t>(m->org) + static_cast<std::size_t>(b)] == 1)
                    w = static_cast<std::uint16_t>(w | 1U << b);
            }
            chip.mem[cell] = w;
        }
        EXPECT_EQ(chip.mem[0], c.w0);
        EXPECT_EQ(chip.mem[1], c.w1);

        // The board pulls DO low (93LC56) or leaves it floating (93LC46B)
        // where the chip lets go of it, and the model's reads 1 there: only
        // the samples where the chip drives DO are compared.
        std::size_t next = 0;
        int mismatches = 0;
        replay(cap, chip, [&](std::size_t s, const levels&, const levels& p) {
            if (next == got.driven.size() || got.driven[next] != s) return;
            ++next;
            if (dout(chip) != p.dout && ++mismatches <= 5) ADD_FAILURE() << "DO differs at sample " << s;
        });
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(next, got.driven.size()) << "every driven sample was compared";
        EXPECT_GE(got.driven.size(), static_cast<std::size_t>(c.reads * (1 + m->org)));

        // The model took each READ at the real start bit, of the same cell.
        std::vector<std::string> lines;
        std::istringstream log(chip.log());
        for (std::string line; std::getline(log, line);) {
            if (line.find(": READ ") != std::string::npos) lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), got.heads.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(got.heads[i], 0), 0U) << lines[i];
    }
}

}  // namespace
