// Every road over a USB bridge against the simulated chip: r, w, s, l and
// --probe of a 93C66 give the same lines, exit status, image and cells as on
// the simulated chip given the same polls in a run, the chip seeing the same
// ticks, in few round trips (l with the chip ready 650 ticks after each
// cycle starts). A new bridge is one more set of traits and one more type
// in the list.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/open.h"
#include "bus/wire.h"
#include "roads/ch341a/ch341a.h"
#include "roads/ftdi/ftdi.h"
#include "tests/support/fakeos.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/usb.h"
#include "tests/support/wave.h"

namespace {

using lines = std::vector<std::string>;

// What the suite needs of a bridge: its word, the name of the one on the
// bus, the polls it takes in a run, the bus, and the round trips r, w, s, l
// and --probe may take at the most.
struct bridgecase {
    const char* word;
    const char* name;
    int polls;
    std::vector<roads::usbdevice> bus;
    long trips[5];
};

// The edges of a waveform: each tick's lines where they differ from the
// tick before.
std::vector<std::uint8_t> edges(const std::vector<std::uint8_t>& ticks) {
    std::vector<std::uint8_t> e;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (i == 0 || ticks[i] != ticks[i - 1]) e.push_back(ticks[i]);
    }
    return e;
}

// The CH341A: every tick as it is, for a microsecond each; one round trip
// at the start waits for anything an earlier command left; --probe reads
// cell 0, then each pair of cells the halves hold.
bridgecase of(const test::fakech341a&) {
    return {"ch341a",
            "ch341a:1/4",
            roads::ch341a::polls,
            {test::usbat(1, 2, 0x1d6b, 0x0002), test::ch341aat(1, 4)},
            {4, 40, 300, 40 * 256, 260}};
}
void sameticks(const test::fakech341a& m, const test::portchip& plain, const test::runlog&) {
    EXPECT_EQ(m.seen, plain.seen) << "the chip sees the same edges at the same ticks";
}
void released(const test::fakech341a& m) {
    EXPECT_FALSE(m.claimed) << "released at the end";
    EXPECT_EQ(m.dir, roads::ch341a::outputs);
    EXPECT_EQ(m.pins, 0) << "CS and SK low after the command";
}
void waitticks(const test::fakech341a& m) { EXPECT_EQ(m.ticks, 6 * bus::maxpolls); }

// An FTDI board: each run one tick longer at its end; 5 round trips to set
// it up (the open's reset, the bit mode, the rate, the latency timer, the
// flush) and 2 at the end (CS and SK low, serial mode back); the reads of
// many cells go out in one run.
bridgecase of(const test::fakeftdi&) {
    constexpr long ends = 5 + 2;
    return {"ftdi",
            "ftdi:d:1/5",
            roads::ftdi::polls,
            {test::usbat(1, 1, 0x1d6b, 0x0002), test::usbat(1, 5, 0x0403, 0x6001, 0x0600)},
            {ends + 1, ends + 20, 20, ends + 20 * 256, ends + 257}};
}
void sameticks(const test::fakeftdi& m, const test::portchip& plain, const test::runlog& batched) {
    std::vector<std::uint8_t> low = edges(plain.seen);
    low.push_back(0x00);
    EXPECT_EQ(edges(m.seen), low) << "the same edges, then SK low";
    EXPECT_EQ(m.ticks, static_cast<long>(plain.seen.size() + batched.runs.size() + 2))
        << "each run one tick more, and the two low bytes at the end";
}
void released(const test::fakeftdi& m) {
    EXPECT_EQ(m.mode, roads::ftdi::reset) << "serial mode again";
    EXPECT_EQ(m.latch & m.outputs, 0) << "CS, SK and DI low before it";
    EXPECT_TRUE(m.sio) << "the serial driver back";
    EXPECT_FALSE(m.opened);
}
void waitticks(const test::fakeftdi&) {}

template <class B>
struct Bridge : testing::Test {};

using bridges = testing::Types<test::fakech341a, test::fakeftdi>;
TYPED_TEST_SUITE(Bridge, bridges);

TYPED_TEST(Bridge, TheCommandsAreTheSimulatedChipsInFewRoundTrips) {
    const sim::config ready650{.busyerase = 650, .busywrite = 650};
    test::tempdir dir;
    std::string image;
    for (int i = 0; i < 512; ++i) image += static_cast<char>(i * 7 + 3);
    test::writefile(dir.path("in.bin"), image);
    const std::vector<std::vector<std::string>> commands = {
        {"r", "9"}, {"w", "9", "18", "52"}, {"s", dir.path("usb.bin")}, {"l", dir.path("in.bin")}, {"--probe"}};
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const std::vector<std::string>& c = commands[k];
        SCOPED_TRACE(c[0]);
        test::machine<TypeParam> m(ready650);
        const bridgecase road = of(m);
        m.bus = road.bus;
        m.keep = true;
        // The same chip, given the same polls in a run, one tick at a time.
        test::portchip plain(ready650);
        test::runlog batched(plain, road.polls);
        for (std::size_t i = 0; i < 256; ++i)
            m.chip.mem[i] = plain.c.mem[i] = static_cast<std::uint16_t>(i * 0x0101 + 1);

        std::vector<std::string> args = c;
        const test::outcome usb = test::start(args, [&m, &road] { return test::openseam(road.word, m); });
        if (args[0] == "s") args[1] = dir.path("port.bin");
        const test::outcome ref = test::start(args, test::borrow(batched));
        EXPECT_EQ(usb.status, ref.status);
        std::string want = ref.err;
        if (c[0] == "--probe") want.replace(want.find("the port"), 8, road.name);
        if (c[0] == "s")
            want.replace(want.find(dir.path("port.bin")), dir.path("port.bin").size(), dir.path("usb.bin"));
        EXPECT_EQ(usb.err, want);
        EXPECT_EQ(m.chip.mem, plain.c.mem);
        sameticks(m, plain, batched);
        EXPECT_EQ(m.bad, lines{});
        if (c[0] == "s") {
            EXPECT_EQ(test::readfile(dir.path("usb.bin")), test::readfile(dir.path("port.bin")));
        }
        EXPECT_LE(m.trips, road.trips[k]);
        std::printf("%s %s: %ld round trips, %ld ticks, %ld bytes out\n", road.word, c[0].c_str(), m.trips, m.ticks,
                    m.sent);
        released(m);
    }
}

// A wait that never sees ready still ends after 30000 polls, a run of the
// bridge's polls at a time.
TYPED_TEST(Bridge, AWaitThatNeverSeesReadyStillEndsAfterItsPolls) {
    test::machine<TypeParam> m(sim::config{.wire = sim::wiring::dolow});
    const bridgecase road = of(m);
    m.bus = road.bus;
    auto seam = test::openseam(road.word, m);
    const long before = m.trips;
    bus::op o{*seam};
    const bus::waited w = bus::waitready(o);
    EXPECT_FALSE(w.ready);
    EXPECT_EQ(o.basetick, 6 * bus::maxpolls);
    EXPECT_EQ(m.trips - before, bus::maxpolls / road.polls);
    waitticks(m);
}

// Each bridge's value is read strictly: the first bad part named, with the
// form the road accepts.
TEST(BridgeValue, EachIsReadStrictly) {
    const std::string ch341a = "; accepted: ch341a[:BUS/ADDR]";
    const std::string place =
        ": BUS/ADDR must be the bus, 1 to 255, and the address, 1 to 127, in decimal as lsusb shows them" + ch341a;
    const std::string ftdi =
        "; accepted: ftdi[,cs=BIT,sk=BIT,di=BIT,do=BIT,rate=HZ][:DEVICE], DEVICE d:BUS/ADDR,"
        " i:VID:PID[:INDEX] or s:VID:PID:SERIAL";
    struct row {
        const char* value;
        std::string message;
    };
    const row rows[] = {
        {"ch341a,fast", "ch341a,fast: unknown option \"fast\"" + ch341a},
        {"ch341a,", "ch341a,: empty option" + ch341a},
        {"ch341a:", "ch341a:" + place},
        {"ch341a:1", "ch341a:1" + place},
        {"ch341a:1/", "ch341a:1/" + place},
        {"ch341a:0/4", "ch341a:0/4" + place},
        {"ch341a:1/128", "ch341a:1/128" + place},
        {"ch341a:1/4/5", "ch341a:1/4/5" + place},
        {"ch341a:-1/4", "ch341a:-1/4" + place},
        {"ch341a:/dev/bus/usb/001/004", "ch341a:/dev/bus/usb/001/004" + place},
        {"ftdi,cs=8", "ftdi,cs=8: cs must be a bit of the byte, 0 to 7" + ftdi},
        {"ftdi,do=x", "ftdi,do=x: do must be a bit of the byte, 0 to 7" + ftdi},
        {"ftdi,cs=1", "ftdi,cs=1: cs and di are both bit 1: each line needs a pin of its own" + ftdi},
        {"ftdi,sk=2", "ftdi,sk=2: sk and do are both bit 2: each line needs a pin of its own" + ftdi},
        {"ftdi,cs=0", "ftdi,cs=0: cs and sk are both bit 0: each line needs a pin of its own" + ftdi},
        {"ftdi,cs=2", "ftdi,cs=2: cs and do are both bit 2: each line needs a pin of its own" + ftdi},
        {"ftdi,sk=1", "ftdi,sk=1: sk and di are both bit 1: each line needs a pin of its own" + ftdi},
        {"ftdi,di=2", "ftdi,di=2: di and do are both bit 2: each line needs a pin of its own" + ftdi},
        {"ftdi,di=3", "ftdi,di=3: cs and di are both bit 3: each line needs a pin of its own" + ftdi},
        {"ftdi,do=0,cs=5", "ftdi,do=0,cs=5: sk and do are both bit 0: each line needs a pin of its own" + ftdi},
        {"ftdi,cs=4,cs=5", "ftdi,cs=4,cs=5: cs given twice" + ftdi},
        {"ftdi,rate=999", "ftdi,rate=999: rate must be a decimal number of ticks a second from 1000 to 6000000" + ftdi},
        {"ftdi,rate=6000001",
         "ftdi,rate=6000001: rate must be a decimal number of ticks a second from 1000 to 6000000" + ftdi},
        {"ftdi,fast", "ftdi,fast: unknown option \"fast\"" + ftdi},
        {"ftdi,cs", "ftdi,cs: unknown option \"cs\"" + ftdi},
        {"ftdi:", "ftdi:: DEVICE must be d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL" + ftdi},
        {"ftdi:/dev/ttyUSB0",
         "ftdi:/dev/ttyUSB0: DEVICE must be d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL" + ftdi},
        {"ftdi:x:1/2", "ftdi:x:1/2: DEVICE must be d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL" + ftdi},
        {"ftdi:d:1",
         "ftdi:d:1: d:BUS/ADDR must be the bus, 1 to 255, and the address, 1 to 127, in decimal as lsusb"
         " shows them" +
             ftdi},
        {"ftdi:i:0x0403", "ftdi:i:0x0403: DEVICE must be d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL" + ftdi},
        {"ftdi:i:0x10000:0x6001",
         "ftdi:i:0x10000:0x6001: VID and PID must be numbers to 0xffff, such as 0x0403 and 0x6001" + ftdi},
        {"ftdi:i:0x0403:0x60g1",
         "ftdi:i:0x0403:0x60g1: VID and PID must be numbers to 0xffff, such as 0x0403 and 0x6001" + ftdi},
        {"ftdi:i:0x0403:08",
         "ftdi:i:0x0403:08: VID and PID must be numbers to 0xffff, such as 0x0403 and 0x6001" + ftdi},
        {"ftdi:i:0x0403:0x6001:", "ftdi:i:0x0403:0x6001:: INDEX must be a number from 0 to 255" + ftdi},
        {"ftdi:s:0x0403:0x6001", "ftdi:s:0x0403:0x6001: no SERIAL after s:VID:PID:" + ftdi},
        {"ftdi:s:0x0403:0x6001:", "ftdi:s:0x0403:0x6001:: no SERIAL after s:VID:PID:" + ftdi},
    };
    for (const row& r : rows) EXPECT_EQ(test::faultof([&] { app::choiceof(r.value); }), r.message);
}

}  // namespace
