#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/wire.h"
#include "chip/chip.h"
#include "roads/sim/sim.h"
#include "sim/eeprom.h"
#include "tests/support/family.h"
#include "tests/support/program.h"
#include "tests/support/wave.h"

namespace {

namespace fs = std::filesystem;

// The simulated chip of a whole EEPIO_PORT value.
roads::simulated::options parsed(std::string_view value) { return roads::simulated::parse(roads::split(value)); }
std::unique_ptr<bus::seam> opened(std::string_view value) { return roads::simulated::open(parsed(value)); }

// The model behind a seam, driven by the program's own tick patterns.
struct cable : bus::tickseam {
    explicit cable(const sim::config& k = {}) : c(k) {}
    void out(std::uint8_t w) override { c.out(w); }
    std::uint8_t in() override { return c.in(); }
    sim::eeprom c;
};

// An instruction as the bits sent after CS rises, start bit first.
struct frame {
    std::uint32_t bits;
    int n;
};
constexpr frame read(unsigned a) { return {0x600U | a, 11}; }
constexpr frame write(unsigned a, unsigned d) { return {(0x500U | a) << 16 | d, 27}; }
constexpr frame erase(unsigned a) { return {0x700U | a, 11}; }
constexpr frame ewen{0x4FF, 11};
constexpr frame ewds{0x400, 11};
constexpr frame eral{0x480, 11};
constexpr frame wral(unsigned d) { return {0x440U << 16 | d, 27}; }

// CS low for a run, high for a run, then the first n bits of f. Returns
// the tick of the start bit: the rising edge, fourth tick of its slot.
std::int32_t send(bus::op& o, frame f, int n = -1) {
    test::now::idlerun(o);
    test::now::selectrun(o);
    std::int32_t start = o.basetick + 3;
    if (n < 0) n = f.n;
    for (int k = f.n - 1; k >= f.n - n; --k) test::now::sendbit(o, ((f.bits >> k) & 1U) != 0);
    return start;
}

std::uint16_t readword(bus::op& o) {
    std::uint16_t w = 0;
    for (int k = 0; k < 16; ++k) w = static_cast<std::uint16_t>(w << 1 | (test::now::readbit(o) ? 1 : 0));
    return w;
}

std::uint16_t readat(bus::op& o, unsigned a) {
    send(o, read(a));
    std::uint16_t w = readword(o);
    test::now::idlerun(o);
    return w;
}

// CS falls at once and stays low for one period, then the chip is polled
// with CS high and DI low. Returns the tick, counted from CS falling, of the
// first status byte with DO high: idle when no cycle is running, else the
// length of the cycle. Checks busy() against DO on the way.
constexpr std::int32_t idle = 6;
std::int32_t readyafter(bus::op& o, const sim::eeprom& c, std::int32_t limit = 100000) {
    std::int32_t fell = o.basetick;
    for (int i = 0; i < 6; ++i) bus::tick(o, false, false);
    while (o.basetick - fell < limit) {
        bool ready = (bus::tick(o, true, false) & bus::dout.mask) != 0;
        EXPECT_EQ(c.busy(), !ready) << "tick " << o.basetick - 1 - fell;
        if (ready) return o.basetick - 1 - fell;
    }
    return -1;
}

// CS falls at once and stays low for one period, then the chip is polled
// tick by tick; seen is told of each tick, counted from CS falling, whether
// it showed ready (never while CS is low). Returns the first tick that did,
// -1 if none of limit did.
int tickbytick(bus::op& o, int limit, const std::function<void(int, bool)>& seen) {
    for (int t = 0; t < limit; ++t) {
        const bool ready = (bus::tick(o, t >= idle, false) & bus::dout.mask) != 0 && t >= idle;
        seen(t, ready);
        if (ready) return t;
    }
    return -1;
}

TEST(SimChip, ReadSendsADummyZeroThenTheWordMsbFirst) {
    cable l;
    bus::op o{l};
    l.c.mem[5] = 0xA5C3;
    EXPECT_FALSE(l.c.busy());
    EXPECT_FALSE(l.c.enabled());  // power-up
    send(o, read(5));
    // The edge that clocked A0 drives the dummy 0 (D15 would be 1).
    EXPECT_TRUE(l.c.selected());
    EXPECT_FALSE(l.c.dout());
    EXPECT_EQ(readword(o), 0xA5C3);
    test::now::idlerun(o);
    EXPECT_FALSE(l.c.selected());
    EXPECT_TRUE(l.c.dout());  // high impedance again
    EXPECT_EQ(readat(o, 5), 0xA5C3);
}

TEST(SimChip, ReadGoesOnWithTheNextWordAndWrapsWithoutADummyBit) {
    cable l;
    bus::op o{l};
    const std::uint16_t words[] = {0x1234, 0x8001, 0xFFFE, 0x0F0F};
    l.c.mem[254] = words[0];
    l.c.mem[255] = words[1];
    l.c.mem[0] = words[2];
    l.c.mem[1] = words[3];
    send(o, read(254));
    for (std::uint16_t w : words) EXPECT_EQ(readword(o), w);
    test::now::idlerun(o);
}

TEST(SimChip, StartBitMayFollowAnyNumberOfLeadingZeros) {
    for (int zeros : {0, 1, 5, 37}) {
        cable l;
        bus::op o{l};
        l.c.mem[0x5A] = 0xC3A5;
        test::now::idlerun(o);
        for (int i = 0; i < zeros; ++i) test::now::sendbit(o, false);
        frame f = read(0x5A);
        for (int k = f.n - 1; k >= 0; --k) test::now::sendbit(o, ((f.bits >> k) & 1U) != 0);
        EXPECT_EQ(readword(o), 0xC3A5) << zeros;
    }
}

TEST(SimChip, ProgrammingChangesTheCellsAndRunsItsCycleFromCsFalling) {
    struct row {
        const char* name;
        frame f;
        int extra;  // clocks with DI high after the instruction, all ignored
        int pos;    // the word changed, -1 for all
        std::uint16_t word;
        std::int32_t ticks;
    };
    const sim::config k{.busyerase = 90, .busywrite = 150};
    const row rows[] = {
        {"write without erase", write(44, 0x1234), 0, 44, 0x1234, 150},
        {"write to the last word", write(255, 0x0000), 0, 255, 0x0000, 150},
        {"erase", erase(44), 5, 44, 0xFFFF, 90},
        {"erase all", eral, 0, -1, 0xFFFF, 90},
        {"write all", wral(0xA55A), 3, -1, 0xA55A, 150},
    };
    for (const row& c : rows) {
        cable l(k);
        bus::op o{l};
        std::ranges::fill(l.c.mem, 0x0F0F);
        send(o, ewen);
        EXPECT_EQ(readyafter(o, l.c), idle) << c.name;
        EXPECT_TRUE(l.c.enabled());
        send(o, c.f);
        for (int i = 0; i < c.extra; ++i) test::now::sendbit(o, true);
        EXPECT_FALSE(l.c.busy()) << c.name << ": the cycle waits for CS to fall";
        EXPECT_EQ(readyafter(o, l.c), c.ticks) << c.name;
        for (int i = 0; i < 256; ++i) {
            std::uint16_t want = (c.pos < 0 || c.pos == i) ? c.word : 0x0F0F;
            ASSERT_EQ(l.c.mem[static_cast<std::size_t>(i)], want) << c.name << " word " << i;
        }
        EXPECT_EQ(readat(o, c.pos < 0 ? 200 : static_cast<unsigned>(c.pos)), c.word) << c.name;
    }
}

// On the chip's own clock a cycle lasts its time, however many ticks pass
// or how fast: ticks that come as fast as a tight loop see it busy until the
// clock has moved on, and the first tick after it hands the cell on and
// ends the transcript's busy line.
TEST(SimChip, ACycleOnTheChipsClockLastsItsTimeNotItsTicks) {
    std::int64_t ns = 0;
    std::vector<std::uint32_t> kept;
    cable l(sim::config{.logging = true, .clock = [&] { return ns; }, .cyclens = 1'300'000});
    l.c.kept = [&](std::uint32_t first, std::uint32_t) { kept.push_back(first); };
    bus::op o{l};
    send(o, ewen);
    send(o, write(44, 0x1234));
    test::now::idlerun(o);
    EXPECT_TRUE(l.c.busy());
    EXPECT_EQ(l.c.mem[44], 0x1234) << "the cell holds its word from the cycle's start";
    EXPECT_EQ(readyafter(o, l.c, 5000), -1) << "5000 ticks at no time at all";
    ns = 1'299'999;
    EXPECT_TRUE(l.c.busy());
    EXPECT_TRUE(kept.empty());
    ns = 1'300'000;
    EXPECT_FALSE(l.c.busy());
    const std::int32_t at = o.basetick;
    test::now::idlerun(o);
    EXPECT_EQ(kept, std::vector<std::uint32_t>{44});
    EXPECT_NE(l.c.log().find("-" + std::to_string(at) + ": busy (write)"), std::string::npos) << l.c.log();
}

// A chip shows ready only once it keeps the cells of its cycle whatever
// becomes of the command: they go to kept at the very tick whose status
// first shows ready, not a tick before (still showing busy) nor after. On
// the chip's clock time goes on between a tick's write and its read, and
// the cycle may end in between: that tick still shows busy, as its write
// found the chip, and the next one hands the cells on and shows ready.
TEST(SimChip, TheCellsAreKeptAtTheTickThatFirstShowsReady) {
    std::int64_t ns = 0;
    auto clock = [&ns] { return ns; };
    struct row {
        const char* name;
        sim::config k;
        std::int64_t beforeout, beforein;  // the clock's steps before each tick's write, and before its read
        int ticks;                         // from CS falling to the first tick that shows ready
    };
    const row rows[] = {
        {"a cycle of 100 ticks", {.busyerase = 100, .busywrite = 100}, 0, 0, 100},
        {"a cycle of 1 ms on the clock", {.clock = clock, .cyclens = 1'000'000}, 250, 750, 1000},
        // A write 9000 ns after CS fell, its read 9500 ns after.
        {"a cycle of 9.3 us, ending between a write and its read", {.clock = clock, .cyclens = 9300}, 500, 500, 10},
        {"a cycle of 9 us, ending at a write", {.clock = clock, .cyclens = 9000}, 500, 500, 9},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        struct stepped : bus::tickseam {
            stepped(const sim::config& k, std::int64_t& now, std::int64_t out, std::int64_t in)
                : c(k), ns(now), beforeout(out), beforein(in) {}
            void out(std::uint8_t w) override {
                ns += beforeout;
                c.out(w);
            }
            std::uint8_t in() override {
                ns += beforein;
                return c.in();
            }
            sim::eeprom c;
            std::int64_t& ns;
            std::int64_t beforeout, beforein;
        } l(c.k, ns, c.beforeout, c.beforein);
        std::vector<std::uint16_t> kept;
        l.c.kept = [&](std::uint32_t first, std::uint32_t count) {
            EXPECT_EQ(count, 1U);
            kept.push_back(l.c.mem[first]);
        };
        bus::op o{l};
        send(o, ewen);
        send(o, write(3, 0xBEEF));
        EXPECT_EQ(tickbytick(o, 2000, [&](int t, bool ready) { EXPECT_EQ(kept.empty(), !ready) << "tick " << t; }),
                  c.ticks);
        EXPECT_EQ(kept, std::vector<std::uint16_t>{0xBEEF});
    }
}

// A tick goes by one reading of the chip's clock, taken as its write comes:
// an instruction whose start bit comes at a tick whose write found the
// cycle running is ignored as busy, even when the clock passes the cycle's
// end while that write is being taken; the cycle's cells are kept at the
// next tick all the same.
TEST(SimChip, AStartBitAtATickThatFoundTheCycleRunningIsIgnored) {
    std::int64_t ns = 0;
    bool armed = false;  // the next reading is 1 ns before the cycle's end, and the clock is at its end after it
    constexpr std::int64_t cyclens = 1'000'000;
    cable l(sim::config{.clock =
                            [&] {
                                if (!std::exchange(armed, false)) return ns;
                                ns = cyclens;
                                return cyclens - 1;
                            },
                        .cyclens = cyclens});
    std::vector<std::uint32_t> kept;
    l.c.kept = [&](std::uint32_t first, std::uint32_t) { kept.push_back(first); };
    std::ranges::fill(l.c.mem, 0x0F0F);
    bus::op o{l};
    send(o, ewen);
    send(o, write(3, 0x1234));  // its cycle starts as CS falls, at ns 0
    // The next WRITE's start bit, sent without a poll, comes on the fourth
    // tick of the slot after the idle and select runs.
    bus::idlerun(o);
    bus::selectrun(o);
    bus::carry(o);
    bus::tick(o, true, true);
    bus::tick(o, true, true);
    bus::tick(o, true, true);
    armed = true;
    bus::tick(o, true, true);
    EXPECT_FALSE(armed);
    EXPECT_TRUE(kept.empty()) << "the write found the cycle running";
    bus::tick(o, true, true);
    EXPECT_EQ(kept, std::vector<std::uint32_t>{3}) << "the next tick hands it on";
    bus::tick(o, true, true);
    // The rest of WRITE 4 0xbeef: its opcode 01, its address and its data.
    const frame rest = write(4, 0xBEEF);
    for (int k = rest.n - 2; k >= 0; --k) test::now::sendbit(o, ((rest.bits >> k) & 1U) != 0);
    test::now::idlerun(o);
    EXPECT_EQ(l.c.mem[3], 0x1234);
    EXPECT_EQ(l.c.mem[4], 0x0F0F) << "a WRITE whose start bit came while busy does nothing";
    EXPECT_EQ(kept, std::vector<std::uint32_t>{3});
}

// A stuck cell keeps its value through every programming instruction; the
// chip runs the cycle all the same, and the other cells change as usual.
TEST(SimChip, AStuckCellKeepsItsValueWhateverIsWritten) {
    const sim::config k{.busyerase = 90, .busywrite = 150, .stuck = 44};
    struct row {
        frame f;
        std::uint16_t next;  // word 45 afterwards
    };
    const row rows[] = {
        {write(44, 0x1234), 0x0F0F}, {erase(44), 0x0F0F},         {eral, 0xFFFF},
        {wral(0xA55A), 0xA55A},      {write(45, 0x1234), 0x1234},
    };
    for (const row& c : rows) {
        cable l(k);
        bus::op o{l};
        std::ranges::fill(l.c.mem, 0x0F0F);
        send(o, ewen);
        readyafter(o, l.c);
        send(o, c.f);
        EXPECT_GT(readyafter(o, l.c), idle) << "the cycle runs";
        EXPECT_EQ(l.c.mem[44], 0x0F0F);
        EXPECT_EQ(readat(o, 44), 0x0F0F);
        EXPECT_EQ(l.c.mem[45], c.next);
    }
}

// An unstable cell reads differently each time it goes out, alone or in
// a sequential read; what it holds, and every other cell, stay as they are.
TEST(SimChip, AnUnstableCellReadsDifferentlyEveryTime) {
    cable l(sim::config{.logging = true, .unstable = 7});
    bus::op o{l};
    std::ranges::fill(l.c.mem, 0x5AA5);
    std::vector<std::uint16_t> got;
    for (int k = 0; k < 5; ++k) got.push_back(readat(o, 7));
    // the transcript tells what was sent
    EXPECT_NE(l.c.log().find("READ 7: 5aa4\n"), std::string::npos) << l.c.log();
    EXPECT_NE(l.c.log().find("READ 7: 5aa7\n"), std::string::npos) << l.c.log();
    EXPECT_EQ(got[0], 0x5AA4);
    for (int k = 1; k < 5; ++k) EXPECT_NE(got[static_cast<std::size_t>(k)], got[static_cast<std::size_t>(k - 1)]) << k;
    EXPECT_EQ(readat(o, 6), 0x5AA5);
    EXPECT_EQ(readat(o, 8), 0x5AA5);
    // a read from cell 6 on runs through 7
    send(o, read(6));
    EXPECT_EQ(readword(o), 0x5AA5);
    EXPECT_NE(readword(o), 0x5AA5);
    EXPECT_EQ(readword(o), 0x5AA5);
    test::now::idlerun(o);
    EXPECT_EQ(l.c.mem[7], 0x5AA5);
}

TEST(SimChip, WritesNeedTheLatchAndDoNothingWithoutIt) {
    cable l;
    bus::op o{l};
    std::ranges::fill(l.c.mem, 0x0F0F);
    const frame writes[] = {write(3, 0x1234), erase(3), eral, wral(0x1234)};
    for (frame f : writes) {
        send(o, f);
        EXPECT_EQ(readyafter(o, l.c), idle) << "no cycle while disabled";
    }
    EXPECT_EQ(l.c.mem[3], 0x0F0F);
    send(o, ewen);
    EXPECT_TRUE(l.c.enabled());
    send(o, write(3, 0x1234));
    EXPECT_EQ(readyafter(o, l.c), 1500);
    EXPECT_EQ(l.c.mem[3], 0x1234);
    send(o, ewds);
    EXPECT_FALSE(l.c.enabled());
    for (frame f : writes) {
        send(o, f);
        EXPECT_EQ(readyafter(o, l.c), idle);
    }
    EXPECT_EQ(l.c.mem[3], 0x1234);
    EXPECT_EQ(l.c.mem[4], 0x0F0F);
}

TEST(SimChip, InstructionCutShortByCsDoesNothing) {
    struct row {
        const char* name;
        frame f;
        int sent;
        bool latch;  // before, and still after
    };
    const row rows[] = {
        {"write, one data bit short", write(7, 0x1234), 26, true},
        {"write, no data", write(7, 0x1234), 11, true},
        {"erase, one address bit short", erase(7), 10, true},
        {"erase all, one bit short", eral, 10, true},
        {"write all, one bit short", wral(0x1234), 26, true},
        {"read, one address bit short", read(7), 10, true},
        {"start bit only", erase(7), 1, true},
        {"write enable, one bit short", ewen, 10, false},
        {"write disable, one bit short", ewds, 10, true},
    };
    for (const row& c : rows) {
        cable l;
        bus::op o{l};
        std::ranges::fill(l.c.mem, 0x0F0F);
        if (c.latch) send(o, ewen);
        send(o, c.f, c.sent);
        EXPECT_EQ(readyafter(o, l.c), idle) << c.name;
        EXPECT_EQ(l.c.enabled(), c.latch) << c.name;
        EXPECT_EQ(l.c.mem[7], 0x0F0F) << c.name;
        EXPECT_EQ(l.c.mem[100], 0x0F0F) << c.name;
        // The next selection starts afresh.
        EXPECT_EQ(readat(o, 7), 0x0F0F) << c.name;
    }
}

TEST(SimChip, StatusShowsBusyUntilTheCycleEndsAndClearsOnStartBitAndCsFalling) {
    cable l(sim::config{.busyerase = 2000, .busywrite = 900});
    bus::op o{l};
    std::ranges::fill(l.c.mem, 0x0000);
    send(o, ewen);
    send(o, erase(1));
    std::int32_t fell = o.basetick;
    test::now::idlerun(o);
    EXPECT_TRUE(l.c.busy());
    EXPECT_TRUE(l.c.dout()) << "high impedance while CS is low";
    // CS high again: busy at once, and steady while SK runs with DI low.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(bus::tick(o, true, false) & bus::dout.mask, 0) << i;
    // A start bit clears the display; the instruction it begins (a write)
    // is ignored, as the chip is busy.
    frame f = write(2, 0x1234);
    for (int k = f.n - 1; k >= 0; --k) {
        test::now::sendbit(o, ((f.bits >> k) & 1U) != 0);
        EXPECT_TRUE(l.c.dout()) << k;
    }
    test::now::idlerun(o);
    // So is a read: DO stays in high impedance, no dummy 0, no data.
    send(o, read(0));
    EXPECT_TRUE(l.c.dout());
    EXPECT_EQ(readword(o), 0xFFFF);
    test::now::idlerun(o);
    // The cycle of the erase runs on to its end; the write started none.
    test::now::selectrun(o);
    while (o.basetick - fell < 2000) {
        EXPECT_EQ(bus::tick(o, true, false) & bus::dout.mask, 0) << o.basetick - fell;
    }
    EXPECT_NE(bus::tick(o, true, false) & bus::dout.mask, 0) << "ready on the tick the cycle ends";
    EXPECT_FALSE(l.c.busy());
    EXPECT_EQ(l.c.mem[1], 0xFFFF);
    EXPECT_EQ(l.c.mem[2], 0x0000);
    EXPECT_EQ(readat(o, 0), 0x0000);
    // Selecting the chip without a cycle shows ready, the same as high impedance.
    test::now::selectrun(o);
    EXPECT_TRUE(l.c.dout());
}

TEST(SimChip, DoStuckLowAndNothingConnected) {
    struct row {
        sim::wiring wire;
        std::uint8_t level;  // bit 5 on every tick
        bool written;        // whether the cells take the write
    };
    const row rows[] = {{sim::wiring::dolow, 0x00, true}, {sim::wiring::open, 0x20, false}};
    for (const row& c : rows) {
        cable l(sim::config{.busyerase = 100, .busywrite = 100, .wire = c.wire});
        bus::op o{l};
        l.c.mem[9] = 0x0F0F;
        std::int32_t seen = 0;
        auto poll = [&](int ticks) {
            for (int i = 0; i < ticks; ++i, ++seen) {
                ASSERT_EQ(bus::tick(o, true, false) & bus::dout.mask, c.level) << seen;
            }
        };
        send(o, ewen);
        send(o, write(9, 0x1234));
        test::now::idlerun(o);
        poll(300);
        send(o, read(9));
        poll(16 * 6);
        test::now::idlerun(o);
        EXPECT_EQ(l.c.mem[9], c.written ? 0x1234 : 0x0F0F);
        EXPECT_EQ(l.c.enabled(), c.written);
        EXPECT_EQ(readat(o, 9), c.level ? 0xFFFF : 0x0000);
        EXPECT_EQ(seen, 396);
    }
}

TEST(SimChip, OnlyBit5CarriesDoTheOthersVary) {
    cable l;
    bus::op o{l};
    for (std::size_t i = 0; i < 256; ++i) l.c.mem[i] = static_cast<std::uint16_t>(i * 0x9E37U);
    std::set<int> others;
    int set = 0, clear = 0, ones = 0;
    auto tick = [&](bool cs, bool di) {
        std::uint8_t st = bus::tick(o, cs, di);
        bool d = (st & bus::dout.mask) != 0;
        EXPECT_EQ(d, l.c.dout());
        (d ? ones : clear) += 1;
        others.insert(st & ~bus::dout.mask);
        set |= st & ~bus::dout.mask;
    };
    frame f = read(17);
    for (int i = 0; i < 30; ++i) tick(false, false);
    for (int k = f.n - 1; k >= 0; --k) {
        for (int i = 0; i < 6; ++i) tick(true, ((f.bits >> k) & 1U) != 0);
    }
    for (int i = 0; i < 6 * 16 * 8; ++i) tick(true, false);
    EXPECT_EQ(set, 0xDF);            // every other bit is seen set...
    EXPECT_GT(others.size(), 100U);  // ...in many combinations
    EXPECT_GT(ones, 100);            // and DO itself both ways
    EXPECT_GT(clear, 100);
}

TEST(SimChip, TranscriptNamesEachInstructionAtItsStartBitAndWhyOneWasIgnored) {
    cable l(sim::config{.busyerase = 1000, .busywrite = 2000, .logging = true});
    bus::op o{l};
    l.c.mem[254] = 0xBEEF;
    l.c.mem[255] = 0x0102;
    std::string want;
    auto at = [&](std::int32_t tick, const char* what) {
        want.append("tick ").append(std::to_string(tick)).append(": ").append(what).append("\n");
    };
    auto cycle = [&](std::int32_t fell, std::int32_t ticks, const char* kind) {
        want.append("tick ").append(std::to_string(fell)).append("-").append(std::to_string(fell + ticks));
        want.append(": busy (").append(kind).append(")\n");
    };
    at(send(o, write(44, 0x1234)), "WRITE 44: 1234 ignored: writes disabled");
    at(send(o, ewen), "EWEN");
    at(send(o, erase(44)), "ERASE 44");
    test::now::selectrun(o);
    cycle(o.basetick, 1000, "erase");
    at(send(o, write(44, 0x1234)), "WRITE 44: 1234 ignored: busy");
    at(send(o, read(7), 5), "READ ignored: busy");
    test::now::idlerun(o);
    test::now::selectrun(o);
    ASSERT_TRUE(bus::waitready(o).ready);
    at(send(o, read(254)), "READ 254: beef 0102 +3 bits");
    readword(o);
    readword(o);
    for (int i = 0; i < 3; ++i) test::now::readbit(o);
    at(send(o, read(3)), "READ 3: no data");
    at(send(o, write(45, 0x1234), 15), "WRITE 45 ignored: cut short by CS after 14 of 26 bits");
    at(send(o, ewds, 2), "instruction ignored: cut short by CS after 1 bit");
    at(send(o, ewds), "EWDS");
    at(send(o, eral), "ERAL ignored: writes disabled");
    at(send(o, wral(0xABCD)), "WRAL: abcd ignored: writes disabled");
    at(send(o, ewen), "EWEN");
    at(send(o, wral(0x0F0F)), "WRAL: 0f0f");
    cycle(o.basetick, 2000, "write");
    test::now::idlerun(o);
    EXPECT_EQ(l.c.log(), want);
    // Without the option the chip keeps no transcript.
    cable quiet;
    bus::op q{quiet};
    send(q, ewen);
    send(q, write(1, 2));
    test::now::idlerun(q);
    EXPECT_EQ(quiet.c.log(), "");
}

// The frames of a member whose address field is addrbits wide and whose
// cells hold org bits, built from the test's own table.
struct frames {
    int addrbits, org;
    frame read(unsigned a) const { return {0x6U << addrbits | a, 3 + addrbits}; }
    frame write(unsigned a, unsigned d) const { return {(0x5U << addrbits | a) << org | d, 3 + addrbits + org}; }
    frame erase(unsigned a) const { return {0x7U << addrbits | a, 3 + addrbits}; }
    // Opcode 00: sub in the first two bits of the address field, then the
    // don't-care bits as rest gives them.
    frame zero(unsigned sub, unsigned rest) const {
        unsigned low = (1U << (addrbits - 2)) - 1;
        return {0x4U << addrbits | sub << (addrbits - 2) | (rest & low), 3 + addrbits};
    }
    frame wral(unsigned d, unsigned rest) const { return {zero(1, rest).bits << org | d, 3 + addrbits + org}; }
};

std::uint32_t readbits(bus::op& o, int n) {
    std::uint32_t w = 0;
    for (int k = 0; k < n; ++k) w = w << 1 | (test::now::readbit(o) ? 1U : 0U);
    return w;
}

// readyafter, then CS low up to the end of the period, so that the next
// frame's slots keep their phase of the clock.
std::int32_t cycle(bus::op& o, const sim::eeprom& c) {
    std::int32_t t = readyafter(o, c);
    while (o.basetick % bus::slotticks != 0) bus::tick(o, false, false);
    return t;
}

sim::config member(const test::member& m, std::int32_t busy = 40, bool logging = false) {
    const chip::geometry* g = chip::find(m.name);
    EXPECT_NE(g, nullptr) << m.name;
    return {.member = g ? *g : chip::defaultchip, .busyerase = busy, .busywrite = busy, .logging = logging};
}

TEST(SimFamily, EachMemberTakesItsAddressFieldAndItsDataBits) {
    for (const test::member& m : test::family) {
        SCOPED_TRACE(m.name);
        const frames f{m.addrbits, m.org};
        const std::uint16_t ones = m.org == 16 ? 0xFFFF : 0xFF;
        const unsigned last = static_cast<unsigned>(m.cells) - 1;
        cable l(member(m, 40));
        bus::op o{l};
        ASSERT_EQ(l.c.mem.size(), static_cast<std::size_t>(m.cells));
        EXPECT_TRUE(std::ranges::all_of(l.c.mem, [&](std::uint16_t c) { return c == ones; })) << "erased when new";
        for (std::size_t i = 0; i < l.c.mem.size(); ++i)
            l.c.mem[i] = static_cast<std::uint16_t>((i * 0x9E37U + 0x8001U) & ones);

        // READ: DO stays released until the last address bit is in, then
        // drives the dummy 0, then the last cell, MSB first, and goes on
        // with the first cell.
        frame r = f.read(last);
        send(o, r, r.n - 1);
        EXPECT_TRUE(l.c.dout()) << "no dummy 0 before the last address bit";
        test::now::sendbit(o, (r.bits & 1U) != 0);
        EXPECT_FALSE(l.c.dout()) << "the dummy 0 right after it";
        EXPECT_EQ(readbits(o, m.org), l.c.mem[last]);
        EXPECT_EQ(readbits(o, m.org), l.c.mem[0]) << "the read wraps over the chip's size";
        EXPECT_EQ(readbits(o, m.org), l.c.mem[1]);
        test::now::idlerun(o);

        // EWEN with its don't-care bits set; WRITE and ERASE of the last
        // cell, each with its cycle, and nothing else changed.
        send(o, f.zero(3, 0x5A5));
        EXPECT_EQ(cycle(o, l.c), idle);
        EXPECT_TRUE(l.c.enabled());
        std::vector<std::uint16_t> before = l.c.mem;
        const std::uint16_t value = static_cast<std::uint16_t>(0x5AC3U & ones);
        send(o, f.write(last, value));
        EXPECT_EQ(cycle(o, l.c), 40);
        before[last] = value;
        EXPECT_EQ(l.c.mem, before);
        send(o, f.read(last));
        EXPECT_EQ(readbits(o, m.org), value);
        send(o, f.erase(last));
        EXPECT_EQ(cycle(o, l.c), 40);
        before[last] = ones;
        EXPECT_EQ(l.c.mem, before);

        // The top address bit: ignored by a 93C56 or 93C76 (the address
        // aliases cell 5), a cell of the upper half for the others.
        const unsigned top = 1U << (m.addrbits - 1);
        const unsigned cell = m.dontcare ? 5 : top | 5;
        send(o, f.write(top | 5, 0x0081));
        EXPECT_EQ(cycle(o, l.c), 40);
        before[cell] = 0x0081;
        EXPECT_EQ(l.c.mem, before);
        send(o, f.read(top | 5));
        EXPECT_EQ(readbits(o, m.org), 0x0081U);
        send(o, f.read(5));
        EXPECT_EQ(readbits(o, m.org), m.dontcare ? 0x0081U : before[5]);

        // WRAL and ERAL with don't-care bits set, then EWDS with its
        // don't-care bits all ones: a WRITE after it starts no cycle.
        send(o, f.wral(0xA55A & ones, ~0U));
        EXPECT_EQ(cycle(o, l.c), 40);
        EXPECT_TRUE(std::ranges::all_of(l.c.mem, [&](std::uint16_t c) { return c == (0xA55A & ones); }));
        send(o, f.zero(2, 0x2AA));
        EXPECT_EQ(cycle(o, l.c), 40);
        EXPECT_TRUE(std::ranges::all_of(l.c.mem, [&](std::uint16_t c) { return c == ones; }));
        send(o, f.zero(0, ~0U));
        EXPECT_EQ(cycle(o, l.c), idle);
        EXPECT_FALSE(l.c.enabled());
        send(o, f.write(0, 0));
        EXPECT_EQ(cycle(o, l.c), idle);
        EXPECT_EQ(l.c.mem[0], ones);
    }
}

TEST(SimFamily, TranscriptGivesCellsAndDataInTheMembersOwnWidths) {
    struct row {
        const char* name;
        const char* read;   // READ of the last cell and two more, and 3 bits
        const char* write;  // WRITE of 0xC3 (0x00C3) to the top address bit and 5
        const char* cut;    // a WRITE cut short after its address
    };
    const row rows[] = {
        {"93c46x8", "READ 127: ff ff ff +3 bits", "WRITE 69: c3",
         "WRITE 69 ignored: cut short by CS after 9 of 17 bits"},
        {"93c56", "READ 127: ffff ffff ffff +3 bits", "WRITE 5: 00c3",
         "WRITE 5 ignored: cut short by CS after 10 of 26 bits"},
        {"93c86", "READ 1023: ffff ffff ffff +3 bits", "WRITE 517: 00c3",
         "WRITE 517 ignored: cut short by CS after 12 of 28 bits"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const test::member* m = test::lookup(c.name);
        ASSERT_NE(m, nullptr);
        const frames f{m->addrbits, m->org};
        cable l(member(*m, 40, true));
        bus::op o{l};
        const unsigned top = 1U << (m->addrbits - 1);
        std::string want;
        auto at = [&](std::int32_t tick, const std::string& what) {
            want.append("tick ").append(std::to_string(tick)).append(": ").append(what).append("\n");
        };
        at(send(o, f.read(static_cast<unsigned>(m->cells) - 1)), c.read);
        readbits(o, 3 * m->org + 3);
        at(send(o, f.zero(3, 0)), "EWEN");
        at(send(o, f.write(top | 5, 0xC3)), c.write);
        std::int32_t fell = o.basetick;  // the first tick of the idle run
        want.append("tick " + std::to_string(fell) + "-" + std::to_string(fell + 40) + ": busy (write)\n");
        test::now::idlerun(o);
        ASSERT_TRUE(bus::waitready(o).ready);
        frame w = f.write(top | 5, 0xC3);
        at(send(o, w, w.n - m->org), c.cut);
        test::now::idlerun(o);
        EXPECT_EQ(l.c.log(), want);
    }
}

TEST(SimOptions, ParsesTheValueOrRefusesItNamingIt) {
    struct good {
        const char* value;
        std::int32_t busy;
        sim::wiring wire;
        const char* path;
        const char* log = "";
        std::int32_t pace = 0;
        const char* kind = "93c66";
        std::int32_t stuck = -1;
        int polls = 1;
        std::int32_t unstable = -1;
    };
    const sim::config def{};
    const good goods[] = {
        {"sim:chip.bin", def.busyerase, sim::wiring::chip, "chip.bin"},
        {"sim:/tmp/a:b,c", def.busyerase, sim::wiring::chip, "/tmp/a:b,c"},
        {"sim,busy=700:x", 700, sim::wiring::chip, "x"},
        {"sim,busy=100:x", 100, sim::wiring::chip, "x"},
        {"sim,busy=0010000000:x", 10000000, sim::wiring::chip, "x"},
        {"sim,dolow:x", def.busyerase, sim::wiring::dolow, "x"},
        {"sim,open:x", def.busyerase, sim::wiring::open, "x"},
        {"sim,busy=300,dolow:dir/x", 300, sim::wiring::dolow, "dir/x"},
        {"sim,open,busy=300::", 300, sim::wiring::open, ":"},
        {"sim,log=t.txt:x", def.busyerase, sim::wiring::chip, "x", "t.txt"},
        {"sim,dolow,log=/tmp/t,busy=900:/a,b:c", 900, sim::wiring::dolow, "/a,b:c", "/tmp/t"},
        {"sim,pace=1000:x", def.busyerase, sim::wiring::chip, "x", "", 1000},
        {"sim,chip=93c46:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c46"},
        {"sim,chip=93c66:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c66"},
        {"sim,busy=900,chip=93c86x8,open:c", 900, sim::wiring::open, "c", "", 0, "93c86x8"},
        {"sim,stuck=0:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c66", 0},
        {"sim,stuck=255:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c66", 255},
        {"sim,stuck=2047,chip=93c86x8:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c86x8", 2047},
        {"sim,chip=93c46,stuck=063:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c46", 63},
        {"sim,polls=100:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c66", -1, 100},
        {"sim,busy=650,polls=30000:x", 650, sim::wiring::chip, "x", "", 0, "93c66", -1, 30000},
        {"sim,unstable=0:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c66", -1, 1, 0},
        {"sim,unstable=2047,chip=93c86x8,stuck=3:x", def.busyerase, sim::wiring::chip, "x", "", 0, "93c86x8", 3, 1,
         2047},
    };
    for (const good& c : goods) {
        roads::simulated::options got = parsed(c.value);
        EXPECT_EQ(got.conf.busyerase, c.busy) << c.value;
        EXPECT_EQ(got.conf.busywrite, c.busy) << c.value;
        EXPECT_EQ(got.conf.wire, c.wire) << c.value;
        EXPECT_EQ(got.path, c.path) << c.value;
        EXPECT_EQ(got.log, c.log) << c.value;
        EXPECT_EQ(got.conf.logging, *c.log != 0) << c.value;
        EXPECT_EQ(got.pace, c.pace) << c.value;
        EXPECT_EQ(got.conf.member.name, c.kind) << c.value;
        EXPECT_EQ(got.conf.stuck, c.stuck) << c.value;
        EXPECT_EQ(got.polls, c.polls) << c.value;
        EXPECT_EQ(got.conf.unstable, c.unstable) << c.value;
    }
    const char* bads[] = {
        "sim",
        "sim:",
        "simx:a",
        "sim,:a",
        "sim,,dolow:a",
        "sim,dolow,:a",
        "sim,fast:a",
        "sim,DOLOW:a",
        "sim,dolow=1:a",
        "sim,busy:a",
        "sim,busy=:a",
        "sim,busy=0:a",
        "sim,busy=99:a",
        "sim,busy=1:a",
        "sim,busy=-5:a",
        "sim,busy=+5:a",
        "sim,busy=5x:a",
        "sim,busy= 5:a",
        "sim,busy=10000001:a",
        "sim,busy=99999999999999999999:a",
        "sim,busy=5,busy=6:a",
        "sim,dolow,open:a",
        "sim,dolow,dolow:a",
        "sim;dolow:a",
        "sim dolow:a",
        "sim,log=:a",
        "sim,log:a",
        "sim,log=a,log=b:c",
        "",
        "sim,pace=0:a",
        "sim,pace=:a",
        "sim,pace=10000001:a",
        "sim,pace=1,pace=2:a",
        "sim,chip=:a",
        "sim,chip:a",
        "sim,chip=93C46:a",
        "sim,chip=93c46x16:a",
        "sim,chip=93c46 :a",
        "sim,chip=93c46,chip=93c46:a",
        "sim,chip=93c56,chip=93c66:a",
        "sim,stuck:a",
        "sim,stuck=:a",
        "sim,stuck=-1:a",
        "sim,stuck=2048:a",
        "sim,stuck=1,stuck=2:a",
        "sim,stuck=256:a",
        "sim,stuck=64,chip=93c46:a",
        "sim,chip=93c46x8,stuck=128:a",
        "sim,polls=0:a",
        "sim,polls=:a",
        "sim,polls:a",
        "sim,polls=30001:a",
        "sim,polls=1,polls=1:a",
        "sim,unstable:a",
        "sim,unstable=:a",
        "sim,unstable=-1:a",
        "sim,unstable=256:a",
        "sim,unstable=1,unstable=1:a",
        "sim,chip=93c46,unstable=64:a",
    };
    for (const char* v : bads) {
        try {
            parsed(v);
            ADD_FAILURE() << "accepted " << v;
        } catch (const bus::fault& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind(std::string(v) + ": ", 0), 0U) << m;
            EXPECT_NE(m.find("accepted: "
                             "sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL]["
                             ",trip=US][,unstable=CELL]:PATH"),
                      std::string::npos)
                << m;
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
    // An option given twice is refused by its name.
    struct twice {
        const char* value;
        const char* why;
    };
    const twice twices[] = {
        {"sim,busy=100,busy=200:a", "busy given twice"},
        {"sim,chip=93c46,chip=93c56:a", "chip given twice"},
        {"sim,pace=1,pace=2:a", "pace given twice"},
        {"sim,log=a,log=b:c", "log given twice"},
        {"sim,dolow,dolow:c.bin", "dolow given twice"},
        {"sim,open,busy=300,open:a", "open given twice"},
        {"sim,dolow,open:a", "more than one of dolow and open"},
        {"sim,open,dolow:a", "more than one of dolow and open"},
        {"sim,stuck=3,stuck=3:a", "stuck given twice"},
        // a cycle is ticks or time, not both
        {"sim,busy=300,cycle=1300:a", "busy= and cycle= together: a cycle is either ticks or time"},
        {"sim,cycle=1300,busy=300:a", "busy= and cycle= together: a cycle is either ticks or time"},
        {"sim,cycle=9:a", "cycle must be a decimal number of microseconds from 10 to 100000"},
        {"sim,trip=0:a", "trip must be a decimal number of microseconds from 1 to 100000"},
        // and a cell that no chip, or not the chip named, has
        {"sim,stuck=2048:a", "stuck must be a decimal number of cell from 0 to 2047"},
        {"sim,stuck=64,chip=93c46:a", "stuck=64 is past the last cell of a 93c46 (63)"},
        {"sim,stuck=256:a", "stuck=256 is past the last cell of a 93c66 (255)"},
    };
    for (const twice& c : twices) {
        try {
            parsed(c.value);
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const bus::fault& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.value) + ": " + c.why +
                                                 "; accepted: sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open]"
                                                 "[,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,trip=US]"
                                                 "[,unstable=CELL]:PATH");
        }
    }
    // An unknown chip is refused with the names that would do.
    try {
        parsed("sim,chip=93c99:a");
        ADD_FAILURE() << "accepted chip=93c99";
    } catch (const bus::fault& e) {
        EXPECT_EQ(std::string(e.what()),
                  "sim,chip=93c99:a: chip must be one of 93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, "
                  "93c76x8, 93c86, 93c86x8; accepted: "
                  "sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,trip="
                  "US][,unstable=CELL]:PATH");
    }
}

// CS falls after an instruction, then the chip behind a seam is polled
// until DO shows ready; false if it never does.
bool pollready(bus::op& o) {
    for (int i = 0; i < 6; ++i) bus::tick(o, false, false);
    for (int i = 0; i < 100000; ++i) {
        if (bus::tick(o, true, false) & bus::dout.mask) return true;
    }
    return false;
}

class SimFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "eepio-sim-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir = t;
        path = (dir / "chip.bin").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<unsigned char> bytes() const {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void put(const std::vector<unsigned char>& b) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
        return n;
    }
    std::string refusal(const std::string& value) const {
        try {
            opened(value);
        } catch (const bus::fault& e) {
            return e.what();
        }
        return "opened";
    }

    fs::path dir;
    std::string path;
};

TEST_F(SimFile, AbsentImageStartsBlankAndIsCreatedByFinish) {
    auto s = opened("sim:" + path);
    // The blank chip's file is there, whole, from the start, so that it can
    // be held locked.
    EXPECT_EQ(bytes(), std::vector<unsigned char>(512, 0xFF));
    EXPECT_EQ(names(), std::vector<std::string>{"chip.bin"});
    bus::op o{*s};
    EXPECT_EQ(readat(o, 0), 0xFFFF);
    EXPECT_EQ(readat(o, 255), 0xFFFF);
    s->finish();
    EXPECT_EQ(bytes(), std::vector<unsigned char>(512, 0xFF));
    EXPECT_EQ(names(), std::vector<std::string>{"chip.bin"});
}

TEST_F(SimFile, ImageIsLowByteFirstAndFinishReplacesItWhole) {
    std::vector<unsigned char> b(512);
    for (std::size_t i = 0; i < 256; ++i) {
        b[2 * i] = static_cast<unsigned char>(i);
        b[2 * i + 1] = static_cast<unsigned char>(~i);
    }
    put(b);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto s = opened("sim:" + path);
    bus::op o{*s};
    send(o, read(0));
    for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(readword(o), ((~i & 0xFFU) << 8) | i) << i;
    test::now::idlerun(o);
    send(o, ewen);
    send(o, write(3, 0xBEEF));
    test::now::idlerun(o);
    s->finish();
    b[6] = 0xEF;
    b[7] = 0xBE;
    EXPECT_EQ(bytes(), b);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(names(), std::vector<std::string>{"chip.bin"});
}

TEST_F(SimFile, PollsPutThatManyPollsOfAWaitIntoARun) {
    // The chip ready 650 ticks after its cycle starts: polled one at a time
    // the wait ends at the first ready poll; a hundred to a run, at the end
    // of the run that saw it, the ticks after it idle ones. The erase
    // starts at the same tick either way; what follows it comes later.
    std::string logs[2];
    for (int polls : {1, 100}) {
        const std::string log = (dir / ("log" + std::to_string(polls))).string();
        auto s = opened("sim,busy=650,polls=" + std::to_string(polls) + ",log=" + log + ":" + path);
        EXPECT_EQ(s->pollsperrun(), polls);
        const chip::writefound h = chip::setword(*s, 3, 0x12, 0x34);
        EXPECT_TRUE(h.erase.started);
        EXPECT_TRUE(h.write.started);
        s->finish();
        EXPECT_EQ(bytes()[6], 0x34);
        std::ifstream f(log);
        logs[polls == 100] = {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    const std::string erase = "tick 30159: ERASE 3\ntick 30252-30902: busy (erase)\ntick ";
    auto writetick = [&](const std::string& l) {
        const std::size_t at = l.find(erase);
        return at == std::string::npos ? -1L : std::stol(l.substr(at + erase.size()));
    };
    EXPECT_EQ(writetick(logs[0]), 30909);
    EXPECT_GT(writetick(logs[1]), 30909);
    EXPECT_NE(logs[1].find(": WRITE 3: 1234\n"), std::string::npos);
}

// A cell is in the file from the tick its cycle ends, as a chip keeps it
// whatever becomes of the command that wrote it (kill -9 included): the
// seam ends here without finish(). One whose cycle is still running is not,
// and the file is written where it is: no other file is made or renamed.
TEST_F(SimFile, EachCellIsInTheFileFromTheEndOfItsCycle) {
    put(std::vector<unsigned char>(512, 0x42));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto cell = [&](std::size_t i) {
        const std::vector<unsigned char> b = bytes();
        EXPECT_EQ(b.size(), 512U);
        return b.size() == 512 ? b[2 * i + 1] << 8 | b[2 * i] : -1;
    };
    {
        auto s = opened("sim:" + path);
        bus::op o{*s};
        send(o, ewen);
        send(o, wral(0x5A5A));
        test::now::idlerun(o);
        EXPECT_EQ(cell(7), 0x4242) << "the cycle has only begun";
        ASSERT_TRUE(pollready(o));
        for (std::size_t i : {0U, 7U, 255U}) EXPECT_EQ(cell(i), 0x5A5A) << i;
        send(o, write(3, 0xBEEF));
        ASSERT_TRUE(pollready(o));
        EXPECT_EQ(cell(3), 0xBEEF);
        send(o, erase(4));
        test::now::idlerun(o);  // 30 ticks of a cycle of 1500
    }
    std::vector<unsigned char> want(512, 0x5A);
    want[6] = 0xEF;
    want[7] = 0xBE;
    EXPECT_EQ(bytes(), want) << "cell 4, whose cycle was running, as it was";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names(), std::vector<std::string>{"chip.bin"});
}

// Through the road, the cell is in the file from the tick whose status
// first shows ready, and not at the tick before, which still shows busy:
// a host killed as it sees ready leaves the cell where a chip keeps it.
TEST_F(SimFile, ACellIsInTheFileFromTheFirstTickThatShowsReady) {
    put(std::vector<unsigned char>(512, 0x42));
    auto s = opened("sim,busy=100:" + path);
    bus::op o{*s};
    send(o, ewen);
    send(o, write(3, 0xBEEF));
    EXPECT_EQ(tickbytick(o, 200,
                         [&](int t, bool ready) {
                             const std::vector<unsigned char> b = bytes();
                             ASSERT_EQ(b.size(), 512U);
                             EXPECT_EQ(b[6] | b[7] << 8, ready ? 0xBEEF : 0x4242) << "tick " << t;
                         }),
              100);
}

// A cell that cannot go into the file as its cycle ends (no byte may be
// written here: ulimit -f 0) fails the command there, before its report:
// no "write:" line, and the file as it was.
TEST_F(SimFile, ACellThatCannotGoIntoTheFileFailsTheCommandAsItsCycleEnds) {
    put(std::vector<unsigned char>(512, 0x42));
    const test::result r = test::shell("(trap '' XFSZ; ulimit -f 0; EEPIO_PORT=sim:" + path + " " + EEPIO_BINARY +
                                       " w 5 1 2 2>&1; echo status $?) | cat");
    EXPECT_EQ(r.out, path + ": file too large\nstatus 2\n");
    EXPECT_EQ(bytes(), std::vector<unsigned char>(512, 0x42));
}

// A cell goes where the member's image has it: the last cell of each is
// the file's last word, or in 8-bit organisation its last byte. The file
// this command created as a blank chip stays once a cell is in it.
TEST_F(SimFile, ACellGoesWhereTheImageHasItInEveryMember) {
    for (const test::member& m : test::family) {
        SCOPED_TRACE(m.name);
        fs::remove(path);
        const frames f{m.addrbits, m.org};
        const auto last = static_cast<unsigned>(m.cells - 1);
        {
            auto s = opened(std::string("sim,chip=") + m.name + ":" + path);
            bus::op o{*s};
            send(o, f.zero(3, 0));
            send(o, f.write(last, m.org == 16 ? 0x1234 : 0x5A));
            ASSERT_TRUE(pollready(o));
        }
        std::vector<unsigned char> want(static_cast<std::size_t>(m.bytes), 0xFF);
        if (m.org == 16) {
            want[want.size() - 2] = 0x34;
            want[want.size() - 1] = 0x12;
        } else {
            want.back() = 0x5A;
        }
        EXPECT_EQ(bytes(), want);
    }
}

TEST_F(SimFile, RefusesWhatIsNotAnImageOrCannotBeStored) {
    for (std::size_t n : {0U, 1U, 511U, 513U, 1024U}) {
        put(std::vector<unsigned char>(n, 0));
        EXPECT_EQ(refusal("sim:" + path), path + ": not a 512-byte chip image of a 93c66 (chip=93c66)") << n;
    }
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(refusal("sim:" + path), path + ": is a directory");
    std::string lost = (dir / "none" / "chip.bin").string();
    EXPECT_EQ(refusal("sim:" + lost), lost + ": no such file or directory");
    // The file is as large as the chip chip= names: 128 bytes of a 93C46.
    fs::remove(path);
    opened("sim,chip=93c46:" + path)->finish();
    EXPECT_EQ(bytes(), std::vector<unsigned char>(128, 0xFF));
    EXPECT_EQ(refusal("sim,chip=93c86x8:" + path), path + ": not a 2048-byte chip image of a 93c86x8 (chip=93c86x8)");
}

TEST_F(SimFile, TranscriptGoesToTheLogFileAtFinish) {
    std::string log = (dir / "t.txt").string();
    std::ofstream(log) << "an older transcript, longer than the new one\n";
    auto s = opened("sim,log=" + log + ":" + path);
    bus::op o{*s};
    send(o, ewen);
    test::now::idlerun(o);
    s->finish();
    std::ifstream f(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), "tick 63: EWEN\n");
    EXPECT_EQ(bytes(), std::vector<unsigned char>(512, 0xFF));
    // A transcript that cannot be created is refused before the first tick;
    // one that cannot be written is told at the end. Each message says which
    // file it is.
    std::string lost = (dir / "none" / "t.txt").string();
    EXPECT_EQ(refusal("sim,log=" + lost + ":" + path),
              "cannot create the simulated chip's transcript " + lost + ": no such file or directory");
    try {
        auto full = opened("sim,log=/dev/full:" + path);
        bus::op to{*full};
        send(to, ewen);
        full->finish();
        ADD_FAILURE() << "wrote to /dev/full";
    } catch (const bus::fault& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write the simulated chip's transcript /dev/full: no space left on device");
    }
}

// The transcript is written through, line by line, as the chip file's
// cells are: after a kill -9 (the seam ends without finish()) it holds
// every instruction the chip took. An old one stays as it was until the
// first line.
TEST_F(SimFile, TranscriptIsWrittenThroughLineByLine) {
    const std::string log = (dir / "t.txt").string();
    const std::string old = "an older transcript, longer than the new one\n";
    auto text = [&] {
        std::ifstream f(log);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    std::ofstream(log) << old;
    {
        auto s = opened("sim,log=" + log + ":" + path);
        EXPECT_EQ(text(), old) << "nothing decoded yet";
        bus::op o{*s};
        send(o, ewen);
        test::now::idlerun(o);
        EXPECT_EQ(text(), "tick 63: EWEN\n");
        send(o, write(3, 0xBEEF));
        ASSERT_TRUE(pollready(o));
        const std::string two = text();
        EXPECT_TRUE(two.starts_with("tick 63: EWEN\n")) << two;
        EXPECT_NE(two.find(": WRITE 3: beef\n"), std::string::npos) << two;
    }
    const std::string after = text();
    EXPECT_NE(after.find(": WRITE 3: beef\n"), std::string::npos) << "without finish(): " << after;
}

// A chip held by another command is told to the caller, once, before the
// wait; the simulated chip itself writes nothing. Here the caller lets the
// chip go when it is told, so the wait ends at once.
TEST_F(SimFile, AHeldChipIsToldOnceBeforeTheWaitAndNothingIsPrinted) {
    put(std::vector<unsigned char>(512, 0x42));
    int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // Should the note never come, the alarm cuts the wait short: the open
    // then fails instead of hanging.
    struct sigaction cut {
    }, old{};
    cut.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGALRM, &cut, &old), 0);
    ::alarm(20);
    std::vector<std::string> told;
    testing::internal::CaptureStderr();
    std::string failed;
    try {
        auto s = roads::simulated::open(parsed("sim:" + path), [&](const std::string& name) {
            told.push_back(name);
            ::close(std::exchange(other, -1));
        });
        bus::op o{*s};
        EXPECT_EQ(readat(o, 7), 0x4242) << "the chip holds what the first command left";
        s->finish();
    } catch (const bus::fault& e) {
        failed = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::alarm(0);
    ::sigaction(SIGALRM, &old, nullptr);
    if (other >= 0) ::close(other);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(told, std::vector<std::string>{"sim:" + path});
}

TEST_F(SimFile, FailedFinishSaysWhyAndLeavesNoTemporaryFile) {
    auto s = opened("sim:" + path);
    fs::remove(path);
    fs::create_directory(path);  // rename cannot put a file over a folder
    try {
        s->finish();
        ADD_FAILURE() << "finished";
    } catch (const bus::fault& e) {
        EXPECT_EQ(std::string(e.what()), path + ": is a directory");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"chip.bin"});
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace

namespace {

// The simulated road with its cycle on the wall clock and a round trip
// before every run, as a chip behind a USB bridge or a board's serial
// line: a cycle of 1.3 ms is over long before a round trip of 5 or 10 ms
// brings the next run, and w and l hold all the same, because the first
// poll of each wait goes out with its instruction.
TEST(SimRoad, ACycleOnTheWallClockBehindLongRoundTrips) {
    test::tempdir dir;
    const std::string chip = dir.path("chip.bin");
    for (const char* trip : {"125", "1000", "5000", "10000"}) {
        SCOPED_TRACE(trip);
        const std::string port = std::string("sim,cycle=1300,polls=100,trip=") + trip + ":" + chip;
        const test::result w = test::run({"w", "200", "18", "52"}, {{"EEPIO_PORT", port}});
        EXPECT_EQ(w.err, "write:  200: 12 34\n");
        EXPECT_EQ(w.status, 0);
        const test::result r = test::run({"r", "200"}, {{"EEPIO_PORT", port}});
        EXPECT_EQ(r.err, "read:   200: 12 34\n");
    }
    // A whole load of a 93C46 behind 5 ms round trips.
    std::string image;
    for (int i = 0; i < 128; ++i) image += static_cast<char>(i * 7 + 3);
    test::writefile(dir.path("in.bin"), image);
    const std::string small = dir.path("small.bin");
    const std::string port = "sim,chip=93c46,cycle=1300,polls=100,trip=5000:" + small;
    const test::result l = test::run({"-c", "93c46", "l", dir.path("in.bin")}, {{"EEPIO_PORT", port}});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(test::readfile(small), image);
}

}  // namespace
