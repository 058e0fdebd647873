#include <gtest/gtest.h>

#include <functional>

#include "bus/wire.h"
#include "tests/support/wave.h"

namespace {

using test::recorder;
using test::wave;

TEST(Wire, PatternsWriteTheirLinesWithTheClockFromTheTickCount) {
    recorder r;
    bus::op o{r};
    bus::idlerun(o);
    bus::selectrun(o);
    bus::sendbit(o, true);
    bus::sendbit(o, false);
    bus::readbit(o);
    EXPECT_EQ(o.basetick, 30 + 30 + 6 + 6 + 6);
    EXPECT_TRUE(r.written.empty()) << "nothing goes out before the run is carried";
    bus::carry(o);
    EXPECT_EQ(r.written, wave{}.idle().select().send("10").listen(1).bytes);
    EXPECT_TRUE(r.alternates);
    EXPECT_EQ(r.reads, r.written.size());
    // The first tick writes 0x00, the sixth 0x02, the seventh 0x00 again.
    EXPECT_EQ(r.written[0], 0x00);
    EXPECT_EQ(r.written[5], 0x02);
    EXPECT_EQ(r.written[6], 0x00);
    // sendbit 1, then sendbit 0
    EXPECT_EQ(std::vector<std::uint8_t>(r.written.begin() + 60, r.written.begin() + 72),
              (std::vector<std::uint8_t>{5, 5, 5, 7, 7, 7, 1, 1, 1, 3, 3, 3}));
}

TEST(Wire, ReadbitSamplesBit5OfTheFifthTickOnly) {
    struct row {
        std::uint8_t fifth, others;
        bool bit;
    };
    const row rows[] = {
        {0x20, 0x00, true}, {0xDF, 0xFF, false}, {0xFF, 0xDF, true}, {0x00, 0x20, false}, {0x20, 0x20, true},
    };
    for (const row& c : rows) {
        recorder r([&](std::size_t n) { return n == 4 ? c.fifth : c.others; });
        bus::op o{r};
        const bus::tickno t = bus::readbit(o);
        bus::carry(o);
        EXPECT_EQ(bus::dohigh(o, t), c.bit) << int(c.fifth) << " " << int(c.others);
        EXPECT_EQ(o.basetick, 6);
    }
}

TEST(Wire, WaitreadyEndsAfterThePollThatSawBit5) {
    struct row {
        long readytick;  // the one tick (from 0) whose status has bit 5 set; -1 none
        std::uint8_t rest;
        bool ready;
        std::int32_t ticks;
    };
    const long last = 6L * bus::maxpolls;
    const row rows[] = {
        {3 * 6 - 1, 0x00, true, 18},     // sixth tick of the third poll
        {1, 0x00, true, 6},              // second tick: the poll still runs all six
        {0, 0x00, false, 180000},        // the tick that raises CS: DO may still float high
        {6, 0x00, true, 12},             // first tick of the second poll
        {last - 1, 0x00, true, 180000},  // sixth tick of the 30000th poll
        {-1, 0x00, false, 180000},       // never: 30000 polls
        {-1, 0xDF, false, 180000},       // every other bit set is not ready
        {last, 0x00, false, 180000},     // one tick too late
    };
    for (const row& c : rows) {
        recorder r([&](std::size_t n) {
            return static_cast<std::uint8_t>(static_cast<long>(n) == c.readytick ? 0x20 : c.rest);
        });
        bus::op o{r};
        EXPECT_EQ(bus::waitready(o).ready, c.ready) << c.readytick;
        EXPECT_EQ(o.basetick, c.ticks) << c.readytick;
        EXPECT_EQ(r.written, wave{}.listen(c.ticks / 6).bytes);
    }
}

TEST(Wire, WaitreadyTellsWhetherTheFirstPollSawBusy) {
    struct row {
        std::function<bool(std::size_t)> high;  // DO on tick n
        bool ready, started;
    };
    const row rows[] = {
        {[](std::size_t) { return true; }, true, false},     // never busy: no cycle started
        {[](std::size_t n) { return n != 0; }, true, true},  // busy on the tick that raises CS
        {[](std::size_t n) { return n >= 5; }, true, true},  // busy, then ready in the first poll
        {[](std::size_t n) { return n >= 6; }, true, true},  // ready from the second poll
        {[](std::size_t n) { return n == 0 || n >= 6; }, true, true},
    };
    for (const row& c : rows) {
        recorder r([&](std::size_t n) { return static_cast<std::uint8_t>(c.high(n) ? 0x20 : 0x00); });
        bus::op o{r};
        bus::waited w = bus::waitready(o);
        EXPECT_EQ(w.ready, c.ready);
        EXPECT_EQ(w.started, c.started);
    }
}

// An operation takes the storage the last one left; a second operation
// alive at the same time (a test that looks at two chips) starts with room
// of its own.
TEST(Wire, TwoOperationsAtOnceEachHaveTheirOwnRun) {
    recorder warm;
    {
        bus::op o{warm};
        bus::idlerun(o);
        bus::carry(o);
    }
    recorder a, b;
    bus::op first{a};
    bus::op second{b};
    bus::idlerun(first);
    bus::idlerun(second);
    bus::carry(second);
    bus::carry(first);
    EXPECT_EQ(a.written, wave{}.idle().bytes);
    EXPECT_EQ(b.written, wave{}.idle().bytes);
}

}  // namespace
