// Where the runs of ticks end, what each says it will look at, and what a
// seam that takes several polls in one run does to the commands.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "bus/wire.h"
#include "chip/chip.h"
#include "sim/eeprom.h"
#include "tests/support/program.h"
#include "tests/support/wave.h"
#include "tests/support/whole.h"
#include "whole/load.h"
#include "whole/read.h"

namespace {

using test::recorder;
using test::runlog;

// The ticks of a getword on a 93C66 whose status the read looks at: the last
// tick of each idle run, where DO is released, and the fifth tick of each of
// the 11 instruction slots and the 16 read slots.
std::vector<std::uint32_t> readsamples() {
    std::vector<std::uint32_t> t{29};
    for (std::uint32_t slot = 0; slot < 11 + 16; ++slot) t.push_back(60 + 6 * slot + 4);
    t.push_back(251);
    return t;
}

TEST(Runs, AReadIsOneRunAndEachPollOneRun) {
    recorder r;
    runlog log(r);
    std::uint8_t hb = 0, lb = 0;
    chip::getword(log, 5, hb, lb);
    ASSERT_EQ(log.runs.size(), 1U);
    EXPECT_EQ(log.runs[0].ticks, 252U);
    EXPECT_EQ(log.runs[0].wanted, readsamples());

    // A write: everything up to the first poll with that poll, each later
    // poll, the WRITE with its first poll, each later poll, then the EWDS.
    // The chip here is ready on the last tick of the third poll of each wait.
    const std::size_t firstwait = 30 + 30 + 66 + 30000 + 30 + 66 + 30 + 30;
    recorder slow([&](std::size_t n) -> std::uint8_t {
        const std::size_t second = firstwait + 18 + 192;
        return n == firstwait + 17 || n == second + 17 ? 0x20 : 0x00;
    });
    runlog wlog(slow);
    chip::setword(wlog, 5, 0x12, 0x34);
    std::vector<std::size_t> sizes;
    for (const auto& e : wlog.runs) sizes.push_back(e.ticks);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{firstwait + 6, 6, 6, 192 + 6, 6, 6, 156}));
    for (const auto& e : wlog.runs) {
        if (e.ticks == 6) {
            EXPECT_EQ(e.wanted, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5})) << "every poll tick";
        }
    }
}

TEST(Runs, TheSamplesOfARunComeBackInTheOrderOfItsTicks) {
    recorder r([](std::size_t n) { return static_cast<std::uint8_t>(n * 37 + 11); });
    bus::op o{r};
    bus::idlerun(o);
    const bus::tickno a = bus::sendbit(o, true);
    const bus::tickno b = bus::readbit(o);
    bus::carry(o);
    ASSERT_EQ(r.written.size(), 42U);
    for (std::int32_t n = 0; n < 42; ++n) EXPECT_EQ(bus::status(o, {n}), static_cast<std::uint8_t>(n * 37 + 11)) << n;
    EXPECT_EQ(a.n, 34);
    EXPECT_EQ(b.n, 40);
    // The next run starts where this one ended, and the patterns' numbers
    // go on counting the operation's ticks.
    const bus::tickno c = bus::readbit(o);
    bus::carry(o);
    EXPECT_EQ(c.n, 46);
    EXPECT_EQ(bus::status(o, c), static_cast<std::uint8_t>(46 * 37 + 11));
    EXPECT_EQ(o.basetick, 48);
}

TEST(Runs, AWaitOfSeveralPollsPerRunStillEndsAfterThirtyThousandPolls) {
    struct row {
        int polls;           // per run
        long readytick;      // the only tick with DO high, -1 for none
        std::size_t runs;    // runs the wait takes
        std::int32_t ticks;  // ticks it makes
        bool ready;
    };
    const row rows[] = {
        {7, -1, 4286, 180000, false},                                           // 4285 runs of 7 polls, then one of 5
        {30000, -1, 1, 180000, false},          {40000, -1, 1, 180000, false},  // never more polls than the limit
        {7, 6 * 29999 + 5, 4286, 180000, true},                                 // ready in the very last poll
        {10, 6 * 12 + 2, 2, 120, true},  // ready in poll 13: its run goes on to poll 20
        {1, 6 * 12 + 2, 13, 78, true},
    };
    for (const row& c : rows) {
        recorder r(
            [&](std::size_t n) { return static_cast<std::uint8_t>(static_cast<long>(n) == c.readytick ? 0x20 : 0); });
        runlog log(r, c.polls);
        bus::op o{log};
        const bus::waited w = bus::waitready(o);
        EXPECT_EQ(w.ready, c.ready) << c.polls << " " << c.readytick;
        EXPECT_TRUE(w.started);
        EXPECT_EQ(log.runs.size(), c.runs) << c.polls << " " << c.readytick;
        EXPECT_EQ(o.basetick, c.ticks) << c.polls << " " << c.readytick;
        EXPECT_EQ(r.written, test::wave{}.listen(c.ticks / 6).bytes) << "polls are CS high, DI low";
    }
}

// The simulated chip behind a seam that moves one tick at a time.
struct chipseam : bus::tickseam {
    sim::eeprom c;
    explicit chipseam(std::int32_t busy) : c(sim::config{.busyerase = busy, .busywrite = busy}) {}
    void out(std::uint8_t w) override { c.out(w); }
    std::uint8_t in() override { return c.in(); }
};

// The poll runs of each wait of a write, from a log of one poll per run.
// The polls of each wait of a seam that takes one a run: the runs of one
// poll, and the first poll, which goes in the instruction's run.
std::vector<std::size_t> pollruns(const runlog& log) {
    std::vector<std::size_t> waits{1};
    for (std::size_t i = 1; i + 1 < log.runs.size(); ++i) {
        if (log.runs[i].ticks == 6) ++waits.back();
        else waits.push_back(1);
    }
    return waits;
}

std::size_t roundup(std::size_t n, std::size_t d) { return (n + d - 1) / d; }

// r, w, s and l of a 93C66 through a seam that takes 50 polls per run and
// gives back only the samples asked for: the same cells and the same
// answers as one tick at a time, in one run per read and a few per wait.
TEST(Runs, ABatchedSeamGivesTheSameCommandsInFewRoundTrips) {
    test::tempdir dir;
    const int per = 50;
    chipseam plainchip(650), batchchip(650);
    runlog plain(plainchip), batched(batchchip, per, true);

    std::uint8_t hb = 0, lb = 0, bhb = 1, blb = 1;
    plainchip.c.mem[9] = batchchip.c.mem[9] = 0xBEEF;
    chip::readfound hp = chip::getword(plain, 9, hb, lb);
    chip::readfound hbat = chip::getword(batched, 9, bhb, blb);
    EXPECT_EQ(batched.runs.size(), 1U) << "r: one round trip";
    EXPECT_EQ(std::vector<std::uint8_t>({bhb, blb}), std::vector<std::uint8_t>({0xBE, 0xEF}));
    EXPECT_EQ(hbat.dummy, hp.dummy);
    EXPECT_EQ(hbat.addressbits, hp.addressbits);
    EXPECT_EQ(hbat.idlehigh, hp.idlehigh);
    EXPECT_EQ(hbat.high, hp.high);

    plain.runs.clear();
    batched.runs.clear();
    chip::writefound wp = chip::setword(plain, 9, 0x12, 0x34);
    chip::writefound wb = chip::setword(batched, 9, 0x12, 0x34);
    EXPECT_EQ(batchchip.c.mem[9], 0x1234);
    EXPECT_EQ(wb.erase.started, wp.erase.started);
    EXPECT_EQ(wb.high, wp.high);
    const std::vector<std::size_t> waits = pollruns(plain);
    ASSERT_EQ(waits.size(), 2U);
    EXPECT_GT(waits[0], 100U) << "the chip is busy for 650 ticks";
    // The instruction's run carries the first batch of polls of its wait.
    const std::size_t wtrips = 1 + roundup(waits[0], per) + roundup(waits[1], per);
    EXPECT_EQ(batched.runs.size(), wtrips)
        << "w: " << batched.runs.size() << " round trips against " << plain.runs.size() << " one poll at a time";

    // A whole save: the reads of many cells in one round trip, the same
    // ticks as one at a time, and the same image.
    for (std::size_t i = 0; i < 256; ++i)
        plainchip.c.mem[i] = batchchip.c.mem[i] = static_cast<std::uint16_t>(i * 257 + 3);
    plain.runs.clear();
    batched.runs.clear();
    const std::string saved = dir.path("s.bin"), plainsaved = dir.path("p.bin");
    test::saveto(plain, plainsaved.c_str());
    test::saveto(batched, saved.c_str());
    EXPECT_EQ(plain.runs.size(), 256U) << "s, one run per cell";
    EXPECT_EQ(batched.runs.size(), 256U / whole::readsperrun) << "s";
    EXPECT_EQ(batched.ticks(), plain.ticks());
    const std::string image = test::readfile(saved);
    ASSERT_EQ(image.size(), 512U);
    EXPECT_EQ(image, test::readfile(plainsaved));
    EXPECT_EQ(static_cast<unsigned char>(image[2 * 200]), (200 * 257 + 3) & 0xFF);

    // A whole load of another image: the chip ends as one loaded tick by
    // tick, in as many round trips per cell as a write.
    std::string other;
    for (int i = 0; i < 512; ++i) other += static_cast<char>(i * 5 + 1);
    test::writefile(dir.path("l.bin"), other);
    plain.runs.clear();
    batched.runs.clear();
    EXPECT_EQ(test::loadfrom(plain, dir.path("l.bin").c_str()).written, 256);
    EXPECT_EQ(test::loadfrom(batched, dir.path("l.bin").c_str()).written, 256);
    EXPECT_EQ(batchchip.c.mem, plainchip.c.mem);
    EXPECT_EQ(batched.runs.size(), 256 * wtrips) << "l";
    EXPECT_EQ(batched.ticks() % 6, 0U);
}

}  // namespace
