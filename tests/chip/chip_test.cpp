#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/wire.h"
#include "chip/chip.h"
#include "sim/eeprom.h"
#include "tests/support/clocked.h"
#include "tests/support/wave.h"

namespace {

using test::recorder;
using test::wave;

std::string bin(unsigned v, int n) {
    std::string s;
    for (int k = n - 1; k >= 0; --k) s += ((v >> k) & 1U) ? '1' : '0';
    return s;
}

// The read slots of a getword start at tick 30 + 30 + 11 * 6.
constexpr std::size_t firstread = 126;

TEST(Getword, SendsTheReadInstructionAndSamplesSixteenSlots) {
    recorder r;
    std::uint8_t hb = 0x55, lb = 0x55;
    chip::getword(r, 0x1A5, hb, lb);
    // Only the low 8 bits of the position reach the chip: word 0xA5.
    EXPECT_EQ(r.written, wave{}.idle().select().send("110").send("10100101").listen(16).idle().bytes);
    EXPECT_EQ(r.written.size(), 252U);
    EXPECT_EQ(r.written.back(), 0x02);
    EXPECT_TRUE(r.alternates);
    EXPECT_EQ(hb, 0x00);
    EXPECT_EQ(lb, 0x00);
}

TEST(Getword, AssemblesTheWordFromTheFifthTickOfEachSlot) {
    struct row {
        std::function<bool(std::size_t slot, std::size_t t)> high;  // bit 5 on tick t of read slot
        std::uint8_t hb, lb;
    };
    const row rows[] = {
        {[](std::size_t s, std::size_t t) { return s == 0 && t == 4; }, 0x80, 0x00},
        {[](std::size_t s, std::size_t t) { return s == 15 && t == 4; }, 0x00, 0x01},
        {[](std::size_t, std::size_t t) { return t != 4; }, 0x00, 0x00},
        {[](std::size_t s, std::size_t t) { return t == 4 && ((0x12C3U >> (15 - s)) & 1U); }, 0x12, 0xC3},
    };
    for (const row& c : rows) {
        // Bits other than 5 carry noise that must not leak into the word.
        recorder r([&](std::size_t n) -> std::uint8_t {
            std::uint8_t noise = static_cast<std::uint8_t>((n * 37U) & 0xDFU);
            if (n < firstread || n >= firstread + 96) return noise;
            std::size_t k = n - firstread;
            return static_cast<std::uint8_t>(noise | (c.high(k / 6, k % 6) ? 0x20 : 0));
        });
        std::uint8_t hb = 0, lb = 0;
        chip::getword(r, 7, hb, lb);
        EXPECT_EQ(hb, c.hb);
        EXPECT_EQ(lb, c.lb);
    }
}

// The dummy 0 is sampled in the slot of A0, on its fifth tick; DO high on
// any tick says it is not stuck low.
TEST(Getword, HearsTheDummyZeroAndWhetherDoEverReadOne) {
    constexpr std::size_t a0 = firstread - 6 + 4;
    struct row {
        std::function<bool(std::size_t)> high;  // DO on tick n
        bool dummy, sawhigh;
    };
    const row rows[] = {
        {[](std::size_t) { return true; }, false, true},           // nothing on the cable
        {[](std::size_t) { return false; }, true, false},          // DO held low
        {[](std::size_t n) { return n != a0; }, true, true},       // a chip
        {[](std::size_t n) { return n != a0 + 1; }, false, true},  // low a tick late
        {[](std::size_t n) { return n == a0 + 1; }, true, true},
    };
    for (const row& c : rows) {
        recorder r([&](std::size_t n) { return static_cast<std::uint8_t>(c.high(n) ? 0xFF : 0xDF); });
        std::uint8_t hb = 0, lb = 0;
        chip::readfound h = chip::getword(r, 5, hb, lb);
        EXPECT_EQ(h.answered(), c.dummy);
        EXPECT_EQ(h.high, c.sawhigh);
    }
}

// A batched save hears DO high of each cell on that cell's own READ, every
// tick of it (its two idle runs, the select run, the slots), as a getword
// of it would: DO high on a single tick is heard by that one cell.
TEST(Getwords, EachCellHearsDoHighOnEveryTickOfItsOwnRead) {
    for (const char* name : {"93c66", "93c46x8"}) {
        const chip::geometry& g = *chip::find(name);
        const std::size_t ticks = 90 + 6 * static_cast<std::size_t>(3 + g.addrbits + g.org);
        std::vector<std::string> wrong;
        for (std::size_t t = 0; t < 3 * ticks; ++t) {
            recorder r([&](std::size_t n) { return static_cast<std::uint8_t>(n == t ? 0xFF : 0xDF); });
            std::size_t k = 0;
            chip::getwords(r, 4, 3, g, [&](int pos, std::uint8_t, std::uint8_t, const chip::readfound& h) {
                if ((pos != static_cast<int>(4 + k) || h.high != (t / ticks == k)) && wrong.size() < 8)
                    wrong.push_back("tick " + std::to_string(t) + ": cell " + std::to_string(pos));
                ++k;
            });
            EXPECT_EQ(r.written.size(), 3 * ticks) << name;
        }
        EXPECT_EQ(wrong, std::vector<std::string>{}) << name;
    }
}

// Where the waits of a setword begin: the first after EWEN, the pause,
// ERASE, a select run and an idle run; the second after the WRITE and an
// idle run.
constexpr std::size_t firstwait = 30 + 30 + 66 + 30000 + 30 + 66 + 30 + 30;
constexpr long never = -1;

// A chip that raises DO on the last tick of poll k1 of the first wait and of
// poll k2 of the second (never: not at all).
recorder readyafter(long k1, long k2) {
    return recorder([=](std::size_t n) -> std::uint8_t {
        long first = static_cast<long>(firstwait) + 6 * k1 - 1;
        long second = static_cast<long>(firstwait) + 6 * (k1 == never ? 30000 : k1) + 192 + 6 * k2 - 1;
        bool high = (k1 != never && static_cast<long>(n) == first) || (k2 != never && static_cast<long>(n) == second);
        return high ? 0x20 : 0x00;
    });
}

TEST(Setword, RunsTheWholeCycleWithWaitsOfTheChipsLength) {
    struct row {
        long k1, k2;
        bool message;
    };
    const row rows[] = {
        {1, 1, false}, {3, 250, false}, {30000, 1, false}, {never, 2, true}, {5, never, false}, {never, never, true},
    };
    for (const row& c : rows) {
        recorder r = readyafter(c.k1, c.k2);
        testing::internal::CaptureStderr();
        const chip::writefound h = chip::setword(r, 300, 0x12, 0x34);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the chip layer prints nothing";
        EXPECT_EQ(h.erasetimedout(), c.message) << c.k1 << " " << c.k2;

        int polls1 = c.k1 == never ? 30000 : static_cast<int>(c.k1);
        int polls2 = c.k2 == never ? 30000 : static_cast<int>(c.k2);
        // word 300 is word 44; 0x1234 goes out D15 first
        wave w;
        w.idle().select().send("100").send("11111111").idle(1000);
        w.select().send("111").send(bin(44, 8)).select().idle();
        w.listen(polls1).send("101").send(bin(44, 8)).send(bin(0x1234, 16)).idle();
        w.listen(polls2).select().send("1").send("0000000000").select().idle();
        EXPECT_EQ(r.written, w.bytes) << c.k1 << " " << c.k2;
        EXPECT_EQ(r.written.size(), 630U + 30000U + 6U * static_cast<unsigned>(polls1 + polls2));
        EXPECT_EQ(r.written.back(), 0x02);
        EXPECT_TRUE(r.alternates);
    }
}

// A chip whose DO is still released on the read right after the write that
// raises CS, as when the port is faster than the chip's CS-to-status time:
// that read floats high on the pull-up, whatever the chip is doing.
struct slowstatus : bus::tickseam {
    explicit slowstatus(const sim::config& k = {}) : c(k) {}
    sim::eeprom c;
    bool rose = false;
    void out(std::uint8_t w) override {
        rose = !c.selected() && (w & 0x01);
        c.out(w);
    }
    std::uint8_t in() override { return rose ? static_cast<std::uint8_t>(c.in() | 0x20) : c.in(); }
};

TEST(Setword, AHighDoOnTheTickThatRaisesCsIsNotReady) {
    slowstatus chip;
    std::ranges::fill(chip.c.mem, 0x0000);
    chip::setword(chip, 7, 0x12, 0x34);
    // Taken as ready, the WRITE would reach a chip still erasing and be
    // ignored, leaving 0xFFFF.
    EXPECT_EQ(chip.c.mem[7], 0x1234);
    EXPECT_FALSE(chip.c.enabled());
}

// What the chip operations hear of a chip on the wire, of a line held low
// and of a cable with nothing on it.
TEST(Chip, OperationsHearWhetherAChipAnswered) {
    struct chipseam : bus::tickseam {
        sim::eeprom c;
        explicit chipseam(sim::wiring w) : c(sim::config{.wire = w}) {}
        void out(std::uint8_t w) override { c.out(w); }
        std::uint8_t in() override { return c.in(); }
    };
    struct row {
        sim::wiring wire;
        bool dummy, started, timedout, high;
    };
    const row rows[] = {
        {sim::wiring::chip, true, true, false, true},
        {sim::wiring::dolow, true, true, true, false},
        {sim::wiring::open, false, false, false, true},
    };
    for (const row& c : rows) {
        chipseam seam(c.wire);
        testing::internal::CaptureStderr();
        chip::writefound w = chip::setword(seam, 3, 0, 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.erase.started, c.started);
        EXPECT_EQ(w.erase.timedout, c.timedout);
        EXPECT_EQ(w.write.started, c.started) << "busy after the write as after the erase";
        EXPECT_EQ(w.high, c.high);
        std::uint8_t hb = 1, lb = 1;
        chip::readfound r = chip::getword(seam, 3, hb, lb);
        EXPECT_EQ(r.answered(), c.dummy);
        EXPECT_EQ(r.high, c.high);
    }
}

// A chip that takes a longer WRITE than the one framed: the ERASE reaches
// it (extra clocks are ignored), the WRITE is cut short by CS and starts no
// cycle, and the first poll after it shows ready.
TEST(Chip, SetwordHearsAWriteCycleThatDidNotStart) {
    struct x16 : bus::tickseam {
        sim::eeprom c;
        void out(std::uint8_t w) override { c.out(w); }
        std::uint8_t in() override { return c.in(); }
    } seam;
    std::ranges::fill(seam.c.mem, 0x1234);
    chip::writefound h = chip::setword(seam, 2, 0, 0x56, *chip::find("93c66x8"));
    EXPECT_TRUE(h.erase.started);
    EXPECT_FALSE(h.erase.timedout);
    EXPECT_FALSE(h.write.started);
    EXPECT_EQ(seam.c.mem[1], 0xFFFF) << "the erase took 00000001 of 000000010";
    EXPECT_EQ(seam.c.mem[2], 0x1234);
}

// Every chip of the family gets the same patterns; only the address field
// and, in 8-bit organisation, the data are of its own width.
TEST(Chip, FamilyWaveformsOfAReadAndAWrite) {
    struct row {
        const char* name;
        std::int16_t pos;
        unsigned address;  // pos cut to the chip's address field
        std::uint8_t hb, lb;
        unsigned data;  // what the write sends
    };
    const row rows[] = {
        {"93c46", 0x1A5, 0x25, 0x12, 0x34, 0x1234}, {"93c86x8", -0x85B, 0x7A5, 0x12, 0x34, 0x34},  // -0x85B is 0xF7A5
    };
    for (const row& c : rows) {
        const chip::geometry& g = *chip::find(c.name);
        const std::string a = bin(c.address, g.addrbits);
        recorder r;
        std::uint8_t hb = 1, lb = 1;
        chip::getword(r, c.pos, hb, lb, g);
        EXPECT_EQ(r.written, test::readword(a, g.org).bytes) << c.name;
        EXPECT_TRUE(r.alternates);

        // DO high throughout: each wait ends after its first poll.
        recorder w([](std::size_t) { return std::uint8_t{0x20}; });
        chip::setword(w, c.pos, c.hb, c.lb, g);
        EXPECT_EQ(w.written, test::writeword(a, bin(c.data, g.org)).bytes) << c.name;
        EXPECT_EQ(w.written.back(), 0x02);
    }
}

// Every READ is the same ticks and the same samples whatever was read
// before it (another address, another member of the family, in another
// organisation): the last tick of each idle run and the sample of every
// slot, the tick after each rising edge. Reads of many cells in one run
// (getwords) are those reads one after another.
TEST(Chip, EveryReadIsTheSameTicksAndSamplesWhateverCameBefore) {
    for (int round = 0; round < 2; ++round) {
        for (const chip::geometry& g : chip::family) {
            const unsigned mask = (1U << g.addrbits) - 1;
            const int ticks = 90 + 6 * (3 + g.addrbits + g.org);
            std::vector<std::uint32_t> samples{29};
            for (int k = 0; k < 3 + g.addrbits + g.org; ++k) samples.push_back(static_cast<std::uint32_t>(64 + 6 * k));
            samples.push_back(static_cast<std::uint32_t>(ticks - 1));
            for (const unsigned pos : {0U, mask, 0x2AAU & mask, 0x155U & mask, 5U}) {
                SCOPED_TRACE(std::string(g.name) + " " + std::to_string(pos));
                recorder r;
                test::runlog log(r);
                std::uint8_t hb = 0, lb = 0;
                chip::getword(log, static_cast<std::int16_t>(pos), hb, lb, g);
                EXPECT_EQ(r.written, test::readword(bin(pos, g.addrbits), g.org).bytes);
                ASSERT_EQ(log.runs.size(), 1U);
                EXPECT_EQ(log.runs[0].wanted, samples);
            }
            recorder r;
            test::runlog log(r, 50);
            chip::getwords(log, 3, 3, g, [](int, std::uint8_t, std::uint8_t, const chip::readfound&) {});
            std::vector<std::uint8_t> bytes;
            std::vector<std::uint32_t> all;
            for (unsigned k = 0; k < 3; ++k) {
                const auto b = test::readword(bin(3 + k, g.addrbits), g.org).bytes;
                bytes.insert(bytes.end(), b.begin(), b.end());
                for (std::uint32_t t : samples) all.push_back(t + k * static_cast<std::uint32_t>(ticks));
            }
            EXPECT_EQ(r.written, bytes) << g.name;
            ASSERT_EQ(log.runs.size(), 1U);
            EXPECT_EQ(log.runs[0].wanted, all) << g.name;
        }
    }
}

// The instructions of a write of many cells: EWEN and EWDS alone, and
// WRITE or ERASE alone with their own wait, each framed as setword frames
// its instructions. status(n) of the recorder is DO on tick n.
TEST(Cells, WaveformsOfEnableDisableWriteAndErase) {
    // DO low on the ticks before tick ready of the wait (counted from the
    // wait's first tick), high from then on; -1: never high.
    auto chipready = [](std::size_t wait, long ready) {
        return recorder([=](std::size_t n) -> std::uint8_t {
            if (n < wait) return 0x20;
            return ready >= 0 && static_cast<long>(n - wait) >= ready ? 0x20 : 0x00;
        });
    };
    struct row {
        const char* name;
        std::int16_t pos;
        long ready;  // the tick of the wait DO rises on; -1: never
        int polls;   // the polls the wait takes
        bool started, timedout;
    };
    const row rows[] = {
        {"93c66", 300, 5, 1, true, false},  // ready on the last tick of the first poll
        {"93c66", 44, 6, 2, true, false},   // on the first tick of the second
        {"93c66", 44, 620, 104, true, false},
        {"93c66", 44, 0, 1, false, false},     // high from the tick that raises CS: no cycle
        {"93c66", 44, -1, 30000, true, true},  // still busy when the polls run out
        {"93c46", 0x1A5, 11, 2, true, false},
        {"93c86x8", -0x85B, 11, 2, true, false},
    };
    for (const row& c : rows) {
        const chip::geometry& g = *chip::find(c.name);
        const auto a = static_cast<unsigned>(c.pos) & ((1U << g.addrbits) - 1);
        const std::string address = bin(a, g.addrbits);
        const auto n = static_cast<std::size_t>(g.addrbits);

        recorder on;
        EXPECT_FALSE(chip::enable(on, g).high);
        EXPECT_EQ(on.written, wave{}.idle().select().send("100").send(std::string(n, '1')).idle().bytes) << c.name;
        recorder off([](std::size_t) { return std::uint8_t{0x20}; });
        EXPECT_TRUE(chip::disable(off, g).high);
        EXPECT_EQ(off.written, wave{}.idle().select().send("100").send(std::string(n, '0')).select().idle().bytes)
            << c.name;

        const std::size_t writewait = 30 + 30 + 6 * static_cast<std::size_t>(3 + g.addrbits + g.org) + 30;
        recorder w = chipready(writewait, c.ready);
        chip::cyclefound h = chip::writecell(w, c.pos, 0x12, 0xC3, g);
        wave expect;
        expect.idle().select().send("101").send(address).send(bin(g.org == 16 ? 0x12C3 : 0xC3, g.org)).idle();
        expect.listen(c.polls).idle();
        EXPECT_EQ(w.written, expect.bytes) << c.name << " " << c.ready;
        EXPECT_EQ(h.started, c.started) << c.name << " " << c.ready;
        EXPECT_EQ(h.timedout, c.timedout) << c.name << " " << c.ready;
        EXPECT_TRUE(w.alternates);

        const std::size_t erasewait = 30 + 30 + 6 * static_cast<std::size_t>(3 + g.addrbits) + 30;
        recorder e = chipready(erasewait, c.ready);
        h = chip::erasecell(e, c.pos, g);
        EXPECT_EQ(e.written, wave{}.idle().select().send("111").send(address).idle().listen(c.polls).idle().bytes)
            << c.name << " " << c.ready;
        EXPECT_EQ(h.started, c.started) << c.name << " " << c.ready;
        EXPECT_EQ(h.timedout, c.timedout) << c.name << " " << c.ready;
        for (const recorder* r : {&on, &off, &w, &e}) {
            EXPECT_EQ(r->written.size() % 6, 0U);
            EXPECT_EQ(r->written.front(), 0x00);
            EXPECT_EQ(r->written.back(), 0x02);
        }
    }
}

// On the chip itself: WRITE alone replaces the cell, ERASE alone sets it to
// all ones, neither does anything without EWEN, and DO floating high on the
// tick that raises CS is not taken as the end of the cycle.
TEST(Cells, WriteAndEraseAloneOnTheChip) {
    struct row {
        const char* name;
        bool enabled;
    };
    for (const row& c : {row{"93c66", true}, row{"93c66", false}, row{"93c46x8", true}}) {
        const chip::geometry& g = *chip::find(c.name);
        slowstatus seam(sim::config{.member = g});
        std::ranges::fill(seam.c.mem, 0x0000);
        if (c.enabled) chip::enable(seam, g);
        EXPECT_EQ(seam.c.enabled(), c.enabled);
        const chip::cyclefound w = chip::writecell(seam, 7, 0x12, 0x34, g);
        const chip::cyclefound x = chip::writecell(seam, 8, 0x56, 0x78, g);
        EXPECT_EQ(w.started, c.enabled) << "a latch that is off starts no cycle";
        EXPECT_EQ(x.started, c.enabled);
        EXPECT_FALSE(w.timedout);
        const chip::cyclefound e = chip::erasecell(seam, 7, g);
        EXPECT_EQ(e.started, c.enabled);
        chip::disable(seam, g);
        EXPECT_FALSE(seam.c.enabled());
        EXPECT_FALSE(seam.c.selected());
        // Taken as ready on the tick that raises CS, the second WRITE would
        // reach a chip still busy with the first and be ignored.
        const std::uint16_t eight = g.org == 16 ? 0x5678 : 0x78;
        EXPECT_EQ(seam.c.mem[7], c.enabled ? g.erased() : 0x0000) << c.name;
        EXPECT_EQ(seam.c.mem[8], c.enabled ? eight : 0x0000) << c.name;
        std::uint8_t hb = 0, lb = 0;
        chip::getword(seam, 8, hb, lb, g);
        EXPECT_EQ(hb << 8 | lb, c.enabled ? eight : 0x0000);
    }
}

// A cycle of 1.3 ms on the chip's own clock, behind round trips longer and
// shorter than it, with a bridge's hundred polls a run: the first poll comes
// in the instruction's own run, microseconds after CS fell, so that the
// cycle is seen to start however long a round trip takes.
TEST(Cells, ACycleShorterThanARoundTripIsSeenToStart) {
    const chip::geometry& g = chip::defaultchip;
    for (const std::int64_t trip : {125'000, 1'000'000, 5'000'000, 10'000'000}) {
        test::clockedchip seam(sim::config{.member = g}, 1'300'000, trip, 100);
        const chip::writefound w = chip::setword(seam, 200, 0x18, 0x52, g);
        EXPECT_TRUE(w.erase.ended()) << trip;
        EXPECT_TRUE(w.write.ended()) << trip;
        EXPECT_FALSE(w.stopsload()) << trip;
        EXPECT_EQ(seam.chip.mem[200], 0x1852) << trip;

        chip::enable(seam, g);
        const chip::cyclefound e = chip::erasecell(seam, 200, g);
        const chip::cyclefound x = chip::writecell(seam, 201, 0x56, 0x78, g);
        chip::disable(seam, g);
        EXPECT_TRUE(e.ended()) << trip;
        EXPECT_TRUE(x.ended()) << trip;
        EXPECT_EQ(seam.chip.mem[200], g.erased()) << trip;
        EXPECT_EQ(seam.chip.mem[201], 0x5678) << trip;
    }
}

}  // namespace

namespace {

// The wait's limit on a seam with a clock is a time, whatever a poll costs:
// a host whose polls come ten times faster than a port's still waits out a
// long cycle; a chip that never gets ready is given up on after waitns
// behind round trips of 10 ms as behind none; and a host that stalls for
// longer than that takes one more look before it gives up.
TEST(Cells, TheWaitsLimitIsATimeOnASeamWithAClock) {
    const chip::geometry& g = chip::defaultchip;
    // 30000 polls of 100 ns ticks are 18 ms; the cycle is 50 ms.
    test::clockedchip fast(sim::config{.member = g}, 50'000'000, 0, 1, 100);
    chip::enable(fast, g);
    const std::int64_t began = fast.clock.ns;
    const chip::cyclefound e = chip::erasecell(fast, 3, g);
    EXPECT_TRUE(e.ended()) << "gave up after " << (fast.clock.ns - began) / 1000 << " us";

    struct row {
        std::int64_t trip;
        int polls;
    };
    for (const row& c : {row{0, 1}, row{1'000'000, 100}, row{10'000'000, 100}}) {
        test::clockedchip stuck(sim::config{.member = g, .wire = sim::wiring::dolow}, 1'300'000, c.trip, c.polls, 100);
        const std::int64_t from = stuck.clock.ns;
        const chip::cyclefound s = chip::erasecell(stuck, 3, g);
        EXPECT_TRUE(s.timedout) << c.trip;
        EXPECT_GE(stuck.clock.ns - from, bus::waitns) << c.trip;
        EXPECT_LT(stuck.clock.ns - from, bus::waitns + 3 * c.trip + 1'000'000) << c.trip << ": and not much longer";
    }

    // A round trip of a second, as a stopped job or a loaded host makes:
    // the first polls see the chip busy, the next come after the limit, and
    // their answer counts.
    test::clockedchip stalled(sim::config{.member = g}, 1'300'000, 1'000'000'000, 100);
    chip::enable(stalled, g);
    const chip::cyclefound late = chip::erasecell(stalled, 3, g);
    EXPECT_TRUE(late.ended());
}

}  // namespace
