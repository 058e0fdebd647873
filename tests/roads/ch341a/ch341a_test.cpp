// The CH341A road: the UIO stream a run becomes, read back tick by tick;
// the commands on a stand-in CH341A whose stream drives the simulated chip,
// with their round trips; how the programmer is found, opened, refused and
// released; and a programmer pulled out in the middle of a command.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/open.h"
#include "app/start.h"
#include "app/stop.h"
#include "bus/wire.h"
#include "chip/chip.h"
#include "roads/ch341a/ch341a.h"
#include "roads/trace/trace.h"
#include "tests/support/fakeos.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/usb.h"
#include "tests/support/wave.h"

namespace {

using lines = std::vector<std::string>;

using test::faultof;

// ---------------------------------------------------------------------------
// The stream of a run, read back.

// What a UIO stream does, sub-command by sub-command: the lines of each
// tick (time passes only in waits, a microsecond a tick), the ticks read,
// and what a stream must not hold.
struct readback {
    std::vector<std::uint8_t> lines;
    std::vector<std::uint32_t> reads;
    std::size_t drives = 0;
    std::vector<std::string> bad;
};

readback decode(const std::vector<std::uint8_t>& bytes, std::uint8_t pins) {
    readback b;
    std::uint32_t now = 0;
    bool readnow = false;
    int lastwait = -1;  // the length of a wait just before, -1 after anything else
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        const std::size_t len = std::min<std::size_t>(32, bytes.size() - at);
        if (len != 32 && at + len != bytes.size()) b.bad.push_back("short packet in the middle");
        if (bytes[at] != 0xAB) b.bad.push_back("no 0xAB at a packet's start");
        if (bytes[at + len - 1] != 0x20) b.bad.push_back("no 0x20 at a packet's end");
        for (std::size_t i = at + 1; i + 1 < at + len; ++i) {
            const std::uint8_t s = bytes[i];
            if (s >= 0xC1) {
                if (lastwait >= 0 && lastwait < 63) b.bad.push_back("two waits where one would do");
                for (int k = 0; k < (s & 0x3F); ++k) {
                    b.lines.push_back(static_cast<std::uint8_t>((pins & 0x01 ? 1 : 0) | (pins & 0x08 ? 2 : 0) |
                                                                (pins & 0x20 ? 4 : 0)));
                }
                now += s & 0x3F;
                readnow = false;
                lastwait = s & 0x3F;
                continue;
            }
            lastwait = -1;
            if (s >= 0x80 && s < 0xC0) {
                if (readnow) b.bad.push_back("a drive after a read in one tick");
                if ((s & 0x3F) == pins) b.bad.push_back("a drive that changes nothing");
                if (s & 0x16) b.bad.push_back("a drive of a pin that is not CS, SK or DI");
                pins = s & 0x3F;
                ++b.drives;
            } else if (s == 0x00) {
                if (readnow) b.bad.push_back("two reads in one tick");
                b.reads.push_back(now);
                readnow = true;
            } else {
                b.bad.push_back("a sub-command that is not a drive, a read or a wait");
            }
        }
    }
    return b;
}

// A seam that keeps a copy of each run it is given and hands it on to the
// simulated chip, tick by tick.
struct keeper : bus::seam {
    sim::eeprom c;
    explicit keeper(const sim::config& conf = {}) : c(conf) {}
    struct kept {
        std::vector<std::uint8_t> lines;
        std::vector<std::uint32_t> wanted;
    };
    std::vector<kept> runs;
    void carry(bus::tickrun& r) override {
        runs.push_back({{r.lines(), r.lines() + r.size()}, {r.sampled().begin(), r.sampled().end()}});
        for (std::size_t i = 0; i < r.size(); ++i) {
            c.out(r.lines()[i]);
            r.status()[i] = c.in();
        }
    }
    std::vector<std::uint8_t> all() const {
        std::vector<std::uint8_t> w;
        for (const kept& k : runs) w.insert(w.end(), k.lines.begin(), k.lines.end());
        return w;
    }
};

bus::tickrun runof(const keeper::kept& k) {
    bus::tickrun r;
    std::copy(k.lines.begin(), k.lines.end(), r.extend(k.lines.size()));
    for (std::uint32_t t : k.wanted) r.mark(t);
    return r;
}

// A write's waveform: the EWEN, the pause, the ERASE, polls1 polls, the
// WRITE, polls2 polls, the EWDS.
test::wave writewave(const std::string& a, const std::string& d, int polls1, int polls2) {
    const std::string ones(a.size(), '1'), zeros(a.size() + 2, '0');
    test::wave w;
    w.idle().select().send("100").send(ones).idle(1000);
    w.select().send("111").send(a).select().idle();
    w.listen(polls1).send("101").send(a).send(d).idle();
    w.listen(polls2).select().send("1").send(zeros).select().idle();
    return w;
}

// Each run of a read and of a write, made into a stream and read back:
// the lines of every tick as the run has them, a read at each tick it looks
// at and nowhere else, a drive only where a line changes, a wait only where
// none does, in whole packets of the UIO stream.
TEST(Ch341aStream, EachRunReadsBackTickForTick) {
    keeper k(sim::config{.busyerase = 650, .busywrite = 650});
    std::uint8_t hb = 0, lb = 0;
    k.c.mem[5] = 0x1234;
    chip::getword(k, 5, hb, lb);
    ASSERT_EQ(k.runs.size(), 1U);
    EXPECT_EQ(k.all(), test::wave{}.idle().select().send("110").send("00000101").listen(16).idle().bytes);
    const std::size_t readruns = k.runs.size();
    chip::setword(k, 5, 0x12, 0x34);
    ASSERT_GT(k.runs.size(), readruns + 4) << "a write has several runs: one for each poll here";

    std::uint8_t pins = 0;
    std::vector<std::uint8_t> written;
    for (const keeper::kept& run : k.runs) {
        bus::tickrun r = runof(run);
        std::vector<std::uint8_t> bytes;
        const std::uint8_t before = pins;
        const std::size_t reads = roads::ch341a::encode(r, pins, bytes);
        const readback b = decode(bytes, before);
        EXPECT_EQ(b.bad, lines{});
        EXPECT_EQ(b.lines, run.lines) << "tick for tick";
        EXPECT_EQ(b.reads, run.wanted) << "a read where a sample is wanted, and nowhere else";
        EXPECT_EQ(reads, run.wanted.size());
        std::size_t changes = 0;
        for (std::size_t i = 0; i < run.lines.size(); ++i)
            changes += run.lines[i] != (i ? run.lines[i - 1] : (written.empty() ? 0 : written.back()));
        EXPECT_EQ(b.drives, changes) << "a drive where a line changes, and nowhere else";
        written.insert(written.end(), run.lines.begin(), run.lines.end());
    }
    // The polls of each wait: the one in the write's first run and the runs
    // of one poll after it, then the same after its WRITE.
    int polls[2] = {1, 1};
    for (std::size_t i = readruns + 1, wait = 0; i + 1 < k.runs.size(); ++i) {
        if (k.runs[i].lines.size() == 6) ++polls[wait];
        else wait = 1;
    }
    std::vector<std::uint8_t> golden =
        test::wave{}.idle().select().send("110").send("00000101").listen(16).idle().bytes;
    const test::wave w = writewave("00000101", "0001001000110100", polls[0], polls[1]);
    golden.insert(golden.end(), w.bytes.begin(), w.bytes.end());
    EXPECT_EQ(written, golden) << "the golden read and write, edge for edge";
    EXPECT_EQ(k.c.mem[5], 0x1234);
}

// Ticks that are not read take the status of the last one read before them
// in the run, 0 before any: none shows DO high that was not seen high.
TEST(Ch341aStream, UnreadTicksHoldTheLastSample) {
    bus::tickrun r;
    std::fill_n(r.extend(10), 10, 0x01);
    r.mark(2);
    r.mark(3);
    r.mark(7);
    const std::uint8_t samples[] = {0x80, 0x7F, 0xFF};
    roads::ch341a::statuses(r, samples);
    EXPECT_EQ(std::vector<std::uint8_t>(r.status(), r.status() + 10),
              (std::vector<std::uint8_t>{0, 0, 0x20, 0, 0, 0, 0, 0x20, 0x20, 0x20}));
}

// A hold longer than the longest wait sub-command is several waits, none of
// them of 0 us (which the wait's six bits would make of 64), and the ticks
// a stream holds count each wait's length.
TEST(Ch341aStream, ALongHoldIsWaitsOf63UsAtMost) {
    for (std::size_t held : {1U, 62U, 63U, 64U, 65U, 126U, 127U, 128U, 200U}) {
        SCOPED_TRACE(held);
        bus::tickrun r;
        std::uint8_t* l = r.extend(held + 2);
        std::fill_n(l, held + 2, 0x01);
        l[held + 1] = 0x03;  // SK rises after the hold
        r.mark(static_cast<std::uint32_t>(held + 1));
        std::uint8_t pins = 0;
        std::vector<std::uint8_t> bytes;
        roads::ch341a::encode(r, pins, bytes);
        const readback b = decode(bytes, 0);
        EXPECT_EQ(b.bad, lines{});
        EXPECT_EQ(b.lines, std::vector<std::uint8_t>(l, l + held + 2));
        EXPECT_EQ(roads::ch341a::ticksin(bytes.data(), bytes.size()), held + 2);
    }
}

// ---------------------------------------------------------------------------
// Commands on the stand-in CH341A, beside the same commands on the
// simulated chip as a parallel port gives it its ticks.

using test::borrow;
using test::outcome;
using test::portchip;

outcome run(const std::vector<std::string>& args, const app::opener& open) { return test::start(args, open); }

app::opener onch341a(test::machine<test::fakech341a>& m) {
    return [&m] { return roads::opench341a({}, m); };
}

const sim::config ready650{.busyerase = 650, .busywrite = 650};

// ---------------------------------------------------------------------------
// The value, the search and the refusals.

TEST(Ch341aRoad, TheValueNamesTheProgrammerByBusAndAddress) {
    for (const char* value : {"ch341a", "ch341a:1/4", "ch341a:001/004"}) {
        test::machine<test::fakech341a> m;
        m.bus = {test::ch341aat(1, 4)};
        EXPECT_EQ(test::openseam(value, m)->name(), "ch341a:1/4") << value;
    }
}

TEST(Ch341aRoad, FindsOpensOrSaysWhy) {
    const auto hub = test::usbat(1, 1, 0x1d6b, 0x0002);
    const auto serial = test::usbat(2, 3, 0x1a86, 0x5523);
    struct row {
        const char* name;
        const char* value;
        std::vector<roads::usbdevice> bus;
        int openerr, detacherr, claimerr;
        bool bound;
        std::string message;  // "" when it opens
        lines log;
    };
    const lines opened = {"devices", "open 1/4", "claim"};
    const row rows[] = {
        {"the only one", "ch341a", {hub, test::ch341aat(1, 4)}, 0, 0, 0, false, "", opened},
        {"a kernel driver holds it",
         "ch341a",
         {test::ch341aat(1, 4)},
         0,
         0,
         0,
         true,
         "",
         {"devices", "open 1/4", "detach", "claim"}},
        {"named",
         "ch341a:2/9",
         {test::ch341aat(1, 4), test::ch341aat(2, 9)},
         0,
         0,
         0,
         false,
         "",
         {"devices", "open 2/9", "claim"}},
        {"none",
         "ch341a",
         {hub},
         0,
         0,
         0,
         false,
         "ch341a: no CH341A programmer (USB 1a86:5512) found: plug one in",
         {"devices"}},
        {"one in serial mode",
         "ch341a",
         {hub, serial},
         0,
         0,
         0,
         false,
         "ch341a: no CH341A programmer found, but a CH341A in its serial mode (1a86:5523) at 2/3: move its jumper to"
         " I2C/SPI and plug it in again",
         {"devices"}},
        {"two",
         "ch341a",
         {test::ch341aat(1, 4), test::ch341aat(3, 2)},
         0,
         0,
         0,
         false,
         "ch341a: 2 CH341A programmers found: ch341a:1/4, ch341a:3/2 (name one, e.g. EEPIO_PORT=ch341a:1/4)",
         {"devices"}},
        {"named, not there",
         "ch341a:1/5",
         {hub, test::ch341aat(1, 4)},
         0,
         0,
         0,
         false,
         "ch341a:1/5: no USB device at 1/5 (CH341A programmers: ch341a:1/4)",
         {"devices"}},
        {"named, something else",
         "ch341a:1/1",
         {hub, test::ch341aat(1, 4)},
         0,
         0,
         0,
         false,
         "ch341a:1/1: the USB device at 1/1 is 1d6b:0002, not a CH341A programmer (1a86:5512)",
         {"devices"}},
        {"named, in serial mode",
         "ch341a:2/3",
         {serial},
         0,
         0,
         0,
         false,
         "ch341a:2/3: this CH341A is in its serial mode (1a86:5523): move its jumper to I2C/SPI and plug it in again",
         {"devices"}},
        {"no permission",
         "ch341a",
         {test::ch341aat(1, 4)},
         roads::usbaccess,
         0,
         0,
         false,
         "ch341a:1/4: cannot open /dev/bus/usb/001/004: permission denied" + std::string(roads::usbaccessadvice),
         {"devices", "open 1/4"}},
        {"another program has it",
         "ch341a",
         {test::ch341aat(1, 4)},
         0,
         0,
         roads::usbbusy,
         false,
         "ch341a:1/4: cannot claim the programmer: resource busy (another program is using it)",
         {"devices", "open 1/4", "claim", "close"}},
        {"its driver will not let go",
         "ch341a",
         {test::ch341aat(1, 4)},
         0,
         roads::usbaccess,
         0,
         true,
         "ch341a:1/4: cannot detach the kernel's driver from the programmer: permission denied" +
             std::string(roads::usbaccessadvice),
         {"devices", "open 1/4", "detach", "close"}},
        {"a claim refused after the detach",
         "ch341a",
         {test::ch341aat(1, 4)},
         0,
         0,
         roads::usbbusy,
         true,
         "ch341a:1/4: cannot claim the programmer: resource busy (another program is using it)",
         {"devices", "open 1/4", "detach", "claim", "attach", "close"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::machine<test::fakech341a> m;
        m.bus = r.bus;
        m.openerr = r.openerr;
        m.detacherr = r.detacherr;
        m.claimerr = r.claimerr;
        m.bound = r.bound;
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) seam = test::openseam(r.value, m);
        else EXPECT_EQ(faultof([&] { test::openseam(r.value, m); }), r.message);
        EXPECT_EQ(seam != nullptr, r.message.empty());
        EXPECT_EQ(m.log, r.log);
        EXPECT_EQ(m.exchanges, r.message.empty() ? 1 : 0) << "the pins set up once, or nothing sent";
        // Only a programmer this command has claimed is read: what another
        // command is waiting for is not taken from it.
        EXPECT_EQ(m.drains, r.message.empty() ? 1 : 0);
        if (!r.message.empty()) {
            EXPECT_FALSE(m.opened) << "nothing left open";
            EXPECT_EQ(m.bound, r.bound) << "the kernel's driver given back";
        }
    }
}

// Before its first packet the road reads what the programmer has left until
// a read waits in vain; a programmer that never runs dry, or a read that
// fails, is refused with nothing sent and nothing left open.
TEST(Ch341aRoad, WhatTheProgrammerHoldsIsReadFirstOrItIsRefused) {
    struct row {
        const char* name;
        std::size_t stale;
        bool babbles;
        int drainerr;
        std::string message;  // "" when it opens
        bool dribbles = false;
    };
    const row rows[] = {
        {"nothing left", 0, false, 0, ""},
        {"more than one read's worth left", 3000, false, 0, ""},
        {"each read times out with a packet", 3000, false, 0, "", true},
        {"it never runs dry", 0, true, 0,
         "ch341a:1/4: the programmer keeps sending data that no command asked for (unplug it and plug it in again)"},
        {"the read fails", 0, false, roads::usbio,
         "ch341a:1/4: cannot empty what the programmer had to give back: input/output error"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::machine<test::fakech341a> m;
        m.bus = {test::ch341aat(1, 4)};
        m.bound = true;
        m.stale.assign(r.stale, 0x7F);
        m.babbles = r.babbles;
        m.drainerr = r.drainerr;
        m.dribbles = r.dribbles;
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) seam = test::openseam("ch341a", m);
        else EXPECT_EQ(faultof([&] { test::openseam("ch341a", m); }), r.message);
        EXPECT_EQ(m.stale.size(), 0U);
        EXPECT_EQ(m.exchanges, r.message.empty() ? 1 : 0) << "the pins set up after the drain, or nothing sent";
        if (r.message.empty()) {
            const std::size_t each = r.dribbles ? roads::ch341a::packet : 1024;
            EXPECT_EQ(m.drains, static_cast<long>((r.stale + each - 1) / each) + 1) << "until a read waits in vain";
        } else {
            EXPECT_FALSE(m.opened) << "nothing left open";
            EXPECT_TRUE(m.bound) << "the kernel's driver given back";
        }
        EXPECT_EQ(m.bad, lines{});
    }
}

// With EEPIO_PORT unset and no parallel port, the only CH341A is taken;
// two are refused, listed after the lines of the roads tried before them;
// none, or one in its serial mode, is said after them too.
TEST(Ch341aRoad, TheSearchTakesTheOnlyProgrammer) {
    const std::string before =
        std::string("no parallel port at 0x378 in /proc/sys/dev/parport (modprobe parport_pc ppdev?)\n") +
        (roads::portio ? "direct port instructions: operation not permitted (run as root, or with CAP_SYS_RAWIO; a"
                         " locked-down kernel refuses even root: use ppdev)"
                       : "direct port instructions: not available on this machine (x86 Linux only)");
    struct row {
        std::vector<roads::usbdevice> bus;
        int listerr;
        std::string message;
    };
    const row rows[] = {
        {{test::ch341aat(1, 4)}, 0, ""},
        {{test::ch341aat(1, 4), test::ch341aat(1, 6)},
         0,
         before +
             "\nch341a: 2 CH341A programmers found: ch341a:1/4, ch341a:1/6 (name one, e.g. EEPIO_PORT=ch341a:1/4)"},
        {{}, 0, before + "\nch341a: no CH341A programmer (USB 1a86:5512) found: plug one in"},
        {{test::usbat(2, 3, 0x1a86, 0x5523)},
         0,
         before + "\nch341a: no CH341A programmer found, but a CH341A in its serial mode (1a86:5523) at 2/3: move"
                  " its jumper to I2C/SPI and plug it in again"},
        {{test::ch341aat(1, 4)}, roads::usbnotsupported, before},
    };
    for (const row& r : rows) {
        for (const char* value : {static_cast<const char*>(nullptr), ""}) {
            test::machine<test::fakech341a> m;
            m.bus = r.bus;
            m.listerr = r.listerr;
            if (r.message.empty()) {
                EXPECT_EQ(test::openseam(value, m)->name(), "ch341a:1/4");
            } else {
                EXPECT_EQ(faultof([&] { test::openseam(value, m); }), r.message);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The end of a command, however it ends.

TEST(Ch341aRoad, TheEndReleasesTheProgrammerAndGivesBackItsDriver) {
    test::machine<test::fakech341a> m;
    m.bus = {test::ch341aat(1, 4)};
    m.bound = true;
    auto seam = roads::opench341a({}, m);
    std::uint8_t hb = 0, lb = 0;
    chip::getword(*seam, 3, hb, lb);
    m.log.clear();
    seam->finish();
    EXPECT_EQ(m.log, (lines{"release", "attach", "close"}));
    EXPECT_EQ(m.pins, 0);
    EXPECT_TRUE(m.bound);
    seam.reset();
    EXPECT_EQ(m.log, (lines{"release", "attach", "close"})) << "the destructor calls nothing more";

    // Stopped before its first read: the same end.
    test::machine<test::fakech341a> s;
    s.bus = {test::ch341aat(1, 4)};
    s.bound = true;
    const outcome o = run({"s", "/dev/null"}, [&] {
        app::stopsignal = SIGINT;
        return roads::opench341a({}, s);
    });
    EXPECT_EQ(o.status, 128 + SIGINT);
    EXPECT_EQ(lines(s.log.end() - 3, s.log.end()), (lines{"release", "attach", "close"}));
    EXPECT_EQ(s.exchanges, 2) << "the pins set up, then CS and SK low";
    EXPECT_TRUE(s.bound);
}

// A programmer pulled out in the middle of a command, or one that stops
// answering: one line naming it, nothing more sent after the one exchange
// that failed, the device still released; a save writes no image and keeps
// the old one, a load says how many cells it wrote.
TEST(Ch341aRoad, AProgrammerPulledOutIsToldOnce) {
    for (int pullerr : {roads::usbnodevice, roads::usbtimeout}) {
        SCOPED_TRACE(pullerr);
        test::tempdir dir;
        const std::string old = "the old image";
        test::writefile(dir.path("keep.bin"), old);
        test::writefile(dir.path("in.bin"), std::string(512, '\x5A'));
        const std::string cut = "ch341a:1/4: cannot carry the ticks: " + roads::usbreason(pullerr);
        struct row {
            std::vector<std::string> args;
            long after;  // exchanges that go through
            std::string err;
        };
        // The round trips of a cell's write on this chip.
        test::machine<test::fakech341a> one(ready650);
        one.bus = {test::ch341aat(1, 4)};
        auto seam = roads::opench341a({}, one);
        const long setup = one.trips;
        chip::setword(*seam, 0, 1, 2);
        const long cell = one.trips - setup;
        const row rows[] = {
            {{"s", dir.path("keep.bin")}, setup + 2, "saving to " + dir.path("keep.bin") + "\n" + cut + "\n"},
            {{"l", dir.path("in.bin")},
             setup + 3 * cell + 2,
             "loading from " + dir.path("in.bin") + "\n" + cut +
                 "; the load stopped with 3 of 256 words written from " + dir.path("in.bin") +
                 " (word 3 may also have been erased or written), and the chip may be left write-enabled: nothing"
                 " more can be sent to it (load the image again once the port works)\n"},
            {{"r", "5"}, 1, cut + "\n"},
        };
        for (const row& c : rows) {
            SCOPED_TRACE(c.args[0]);
            test::machine<test::fakech341a> m(ready650);
            m.bus = {test::ch341aat(1, 4)};
            m.unplugafter = c.after;
            m.pullerr = pullerr;
            const outcome o = run(c.args, onch341a(m));
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(m.trips - m.drains, c.after + 1) << "the exchange that failed, then nothing more";
            EXPECT_EQ(m.drains, 1);
            EXPECT_FALSE(m.opened);
            EXPECT_FALSE(m.claimed);
            EXPECT_EQ(m.bad, lines{});
            EXPECT_EQ(test::readfile(dir.path("keep.bin")), old);
            EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{});
        }
    }
}

// A programmer pulled out in the middle of a run: the run says how far it
// got, the ticks its packets held for their whole length and those whose
// samples came back, and the seam sends nothing more.
TEST(Ch341aRoad, ARunCutShortSaysHowFarItGot) {
    // Ticks that change every few ticks, a sample every fifth.
    bus::tickrun model;
    std::uint8_t* l = model.extend(300);
    for (std::size_t i = 0; i < 300; ++i) l[i] = static_cast<std::uint8_t>(i / 3 % 8);
    for (std::uint32_t t = 4; t < 300; t += 5) model.mark(t);
    std::uint8_t pins = 0;  // as the set-up leaves them
    std::vector<std::uint8_t> bytes;
    roads::ch341a::encode(model, pins, bytes);
    ASSERT_GT(bytes.size(), 6 * roads::ch341a::packet);
    for (long packets : {0L, 1L, 2L, 5L}) {
        SCOPED_TRACE(packets);
        test::machine<test::fakech341a> m;
        m.bus = {test::ch341aat(1, 4)};
        auto seam = roads::opench341a({}, m);
        bus::tickrun r;
        std::copy_n(l, 300, r.extend(300));
        for (std::uint32_t t = 4; t < 300; t += 5) r.mark(t);
        m.cutpackets = packets;
        EXPECT_EQ(faultof([&] { seam->carry(r); }), "ch341a:1/4: cannot carry the ticks: no such device (unplugged?)");
        const readback b =
            decode({bytes.begin(), bytes.begin() + packets * static_cast<long>(roads::ch341a::packet)}, 0);
        EXPECT_EQ(r.written, b.lines.size());
        EXPECT_EQ(r.read, b.reads.empty() ? 0 : b.reads.back() + 1);
        // The chip saw the ticks held, and the tick of a read at the edge of the cut.
        EXPECT_EQ(m.ticks, static_cast<long>(b.lines.size()) + (!b.reads.empty() && b.reads.back() == b.lines.size()));
        const long trips = m.trips;
        test::expectended(*seam, m, "ch341a:1/4: cannot carry the ticks: no such device (unplugged?)");
        EXPECT_EQ(m.trips, trips) << "nor at the end";
    }
}

// Every way the programmer's set-up or release fails is told, but for a
// device already gone, which has nothing left to give back; the first
// failure is the one told.
TEST(Ch341aRoad, AFailedSetUpOrReleaseIsTold) {
    struct row {
        const char* name;
        long unplugafter;  // exchanges that go through
        int releaseerr, attacherr;
        std::string open, finish;  // the lines of a failed open or finish, "" for none
    };
    const row rows[] = {
        {"the pins cannot be set", 0, 0, 0, "ch341a:1/4: cannot set the programmer's pins: no such device (unplugged?)",
         ""},
        {"CS and SK cannot be set low", 2, 0, 0, "",
         "ch341a:1/4: cannot set CS and SK low: no such device (unplugged?)"},
        {"the release fails", -1, roads::usbio, 0, "", "ch341a:1/4: cannot release the programmer: input/output error"},
        {"the driver cannot be given back", -1, 0, roads::usbaccess, "",
         "ch341a:1/4: cannot release the programmer: permission denied"},
        {"both fail", -1, roads::usbio, roads::usbaccess, "",
         "ch341a:1/4: cannot release the programmer: input/output error"},
        {"gone before the release", -1, roads::usbnodevice, roads::usbnodevice, "", ""},
        {"gone before the driver is given back", -1, 0, roads::usbnodevice, "", ""},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        test::machine<test::fakech341a> m;
        m.bus = {test::ch341aat(1, 4)};
        m.bound = true;
        m.unplugafter = c.unplugafter;
        m.releaseerr = c.releaseerr;
        m.attacherr = c.attacherr;
        std::unique_ptr<bus::seam> seam;
        EXPECT_EQ(faultof([&] { seam = roads::opench341a({}, m); }), c.open.empty() ? "(no fault)" : c.open);
        if (seam) {
            std::uint8_t hb = 0, lb = 0;
            chip::getword(*seam, 3, hb, lb);
            EXPECT_EQ(faultof([&] { seam->finish(); }), c.finish.empty() ? "(no fault)" : c.finish);
            seam.reset();
        }
        EXPECT_EQ(lines(m.log.end() - 3, m.log.end()), (lines{"release", "attach", "close"}));
        EXPECT_FALSE(m.opened);
    }
}

// A command killed in the middle of a run leaves the replies of the packets
// it sent last waiting in the programmer: the next command takes none of
// them for its chip's, and reads and saves what the chip holds.
TEST(Ch341aRoad, RepliesAnEarlierCommandLeftAreNotTakenForTheChips) {
    test::tempdir dir;
    const std::vector<std::vector<std::string>> commands = {{"r", "9"}, {"s", dir.path("usb.bin")}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        test::machine<test::fakech341a> m(ready650);
        m.bus = {test::ch341aat(1, 4)};
        portchip plain(ready650);
        test::runlog batched(plain, roads::ch341a::polls);
        for (std::size_t i = 0; i < 256; ++i)
            m.chip.mem[i] = plain.c.mem[i] = static_cast<std::uint16_t>(i * 0x0101 + 1);
        // DO low, high, low: samples of polls and of a read's bits.
        m.stale = {0x7F, 0xFF, 0x7F, 0x7F, 0xFF, 0x7F};

        const outcome usb = run(args, onch341a(m));
        std::vector<std::string> ref = args;
        if (ref[0] == "s") ref[1] = dir.path("port.bin");
        const outcome want = run(ref, borrow(batched));
        EXPECT_EQ(usb.status, 0);
        if (args[0] == "r") {
            EXPECT_EQ(usb.err, want.err);
        } else {
            EXPECT_EQ(test::readfile(dir.path("usb.bin")), test::readfile(dir.path("port.bin")));
        }
        EXPECT_EQ(m.stale.size(), 0U) << "emptied before the first packet";
        EXPECT_EQ(m.bad, lines{});
    }
}

// A chip that does not answer on this road: the lines say what the black
// boards' 3.3 V supply does to a 93C66.
TEST(Ch341aRoad, NoAnswerNamesTheBoardsSupply) {
    const std::string hint =
        "the black CH341A boards give the chip 3.3 V while a 93C66, like every 93Cxx part, needs 5 V"
        " (93LCxx and 93AAxx parts work at 3.3 V)";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"r", "5"},
         "no chip answered on ch341a:1/4: DO was high where a chip sends the dummy 0 of"
         " a read (check the cable, the chip's supply, D7 (DIN on the 93xx adapter), ORG and the chip's size; " +
             hint + ")\n"},
        {{"--probe"},
         "probe: road ch341a:1/4\nprobe: DO reads high while the chip is deselected: the port's pull-up"
         " holds it\nprobe: no chip answered a read: DO stayed high where any chip sends its dummy 0"
         " (check the cable, the chip's supply, D7 (DIN on the 93xx adapter) and ORG; " +
             hint + ")\n"},
        // nothing sent after the READ of word 0 that tells no width
        {{"w", "5", "1", "2"},
         "the width of the chip on ch341a:1/4 cannot be told: no chip answered: DO was high where a chip sends the"
         " dummy 0 of a read (check the cable, the chip's supply, D7 (DIN on the 93xx adapter), ORG and the chip's"
         " size; " +
             hint + "); nothing was written\n"},
    };
    for (const row& c : rows) {
        test::machine<test::fakech341a> m(sim::config{.wire = sim::wiring::open});
        m.bus = {test::ch341aat(1, 4)};
        const outcome o = run(c.args, onch341a(m));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.err);
    }
}

// Traced, the road is the same road: its name, its polls and its hint go
// through the trace.
TEST(Ch341aRoad, TracedTheRoadKeepsItsHint) {
    test::tempdir dir;
    test::machine<test::fakech341a> m(sim::config{.wire = sim::wiring::open});
    m.bus = {test::ch341aat(1, 4)};
    auto seam = roads::trace(roads::opench341a({}, m), dir.path("t.vcd").c_str());
    EXPECT_EQ(seam->name(), "ch341a:1/4");
    EXPECT_EQ(seam->pollsperrun(), roads::ch341a::polls);
    test::machine<test::fakech341a> bare;
    bare.bus = {test::ch341aat(1, 4)};
    EXPECT_EQ(seam->nochip(), roads::opench341a({}, bare)->nochip());
    EXPECT_NE(seam->nochip(), "");
}

}  // namespace
