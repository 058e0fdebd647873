// The FTDI road: the bytes of a run and the samples that come back one
// behind; the commands on a stand-in FTDI chip in synchronous bit-bang
// wired to the simulated chip, with their round trips; the value, the
// device it names, the refusals; and the chip given back to the kernel's
// serial driver however the command ends.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "roads/ftdi/ftdi.h"
#include "tests/support/fakeos.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/usb.h"
#include "tests/support/wave.h"

namespace {

using lines = std::vector<std::string>;

using test::faultof;

const auto ft232r = test::usbat(1, 5, 0x0403, 0x6001, 0x0600);
const auto ft232h = test::usbat(2, 3, 0x0403, 0x6014, 0x0900, true);

// ---------------------------------------------------------------------------
// The bytes of a run.

// A read's run on pins of a test's own: one byte a tick, each with the
// tick's lines on those pins and nothing on the others, then the last byte
// again; each tick's status from the sample of the byte after it.
TEST(FtdiStream, EachTickIsOneByteAndItsSampleComesOneBehind) {
    const test::wave golden = test::wave{}.idle().select().send("110").send("00000101").listen(16).idle();
    bus::tickrun r;
    std::copy(golden.bytes.begin(), golden.bytes.end(), r.extend(golden.bytes.size()));
    for (const roads::ftdi::pins p : {roads::ftdi::pins{}, roads::ftdi::pins{.cs = 7, .sk = 5, .di = 0, .dout = 6}}) {
        const auto table = roads::ftdi::bytesof(p);
        std::vector<std::uint8_t> bytes(r.size() + 1);
        roads::ftdi::encode(r, table, bytes.data());
        ASSERT_EQ(bytes.back(), bytes[r.size() - 1]) << "one more byte, with no edge";
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::uint8_t b = bytes[i];
            EXPECT_EQ(b & ~((1U << p.cs) | (1U << p.sk) | (1U << p.di)), 0U) << i;
            const std::uint8_t back =
                static_cast<std::uint8_t>((b >> p.cs & 1) | (b >> p.sk & 1) << 1 | (b >> p.di & 1) << 2);
            EXPECT_EQ(back, golden.bytes[i]) << "tick " << i;
        }
        // Samples: DO high on every third byte, everything else high.
        std::vector<std::uint8_t> samples(r.size() + 1);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : ~(1U << p.dout));
        roads::ftdi::statuses(r, samples.data(), p.dout);
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_EQ(r.status()[i], (i + 1) % 3 == 0 ? 0x20 : 0x00)
                << "tick " << i << ": the sample of byte " << i + 1;
    }
}

// The chunks of a run fit the member's buffer, told by its release also
// where a board has ids of its own.
TEST(FtdiStream, ChunksFitTheChipsBuffer) {
    EXPECT_EQ(roads::ftdi::chunkof(ft232r), 128U);
    EXPECT_EQ(roads::ftdi::chunkof(ft232h), 1024U);
    EXPECT_EQ(roads::ftdi::chunkof(test::usbat(1, 2, 0x0403, 0x6010, 0x0700)), 4096U);
    EXPECT_EQ(roads::ftdi::chunkof(test::usbat(1, 2, 0x0403, 0x6015, 0x1000)), 512U);
    EXPECT_EQ(roads::ftdi::chunkof(test::usbat(1, 2, 0x0403, 0x8a98, 0x0700)), 4096U);
    EXPECT_EQ(roads::ftdi::chunkof(test::usbat(1, 2, 0x0403, 0x6011, 0x0800)), 128U) << "unknown: the smallest";
}

// ---------------------------------------------------------------------------
// Commands on the stand-in FTDI chip.

using test::borrow;
using test::outcome;
using test::portchip;

outcome run(const std::vector<std::string>& args, const app::opener& open) { return test::start(args, open); }

app::opener onftdi(test::machine<test::fakeftdi>& m, const char* value = "ftdi") {
    return [&m, value] { return test::openseam(value, m); };
}

const sim::config ready650{.busyerase = 650, .busywrite = 650};

// The pins and the rate the value gives are the ones set; a chip wired to
// other pins does not answer.
TEST(FtdiRoad, ThePinsAndTheRateAreTheValuesOwn) {
    const roads::ftdi::pins mine{.cs = 7, .sk = 4, .di = 6, .dout = 5};
    for (bool wired : {true, false}) {
        test::machine<test::fakeftdi> m;
        m.bus = {ft232h};
        if (wired) m.wiring = mine;
        m.chip.mem[5] = 0xBEEF;
        const outcome o = run({"r", "5"}, onftdi(m, "ftdi,cs=7,sk=4,di=6,do=5,rate=100000"));
        EXPECT_EQ(o.status, wired ? 0 : 2);
        if (wired) {
            EXPECT_EQ(o.err, "read:     5: be ef\n");
        } else {
            // the hint names the bit DO was looked for on
            EXPECT_NE(o.err.find("check the cable, the chip's supply, DO's bit 5 (DSR# on an FT232R, ADBUS5 on an"
                                 " FT232H), ORG"),
                      std::string::npos)
                << o.err;
        }
        EXPECT_EQ(m.log[2], "bitmode 0xd0 0x04") << "CS, SK and DI are the outputs";
        EXPECT_EQ(m.log[3], "baudrate 100000");
        EXPECT_EQ(m.log[4], "latency 1");
    }
    test::machine<test::fakeftdi> m;
    m.bus = {ft232r};
    auto seam = test::openseam("ftdi", m);
    EXPECT_EQ(m.log, (lines{"devices", "open 1/5", "bitmode 0x0b 0x04", "baudrate 500000", "latency 1", "flush"}));
    EXPECT_EQ(seam->pollsperrun(), roads::ftdi::polls);
}

// ---------------------------------------------------------------------------
// The value and the device it names.

TEST(FtdiRoad, FindsTheDeviceNamedOrSaysWhy) {
    const auto other232r = test::usbat(1, 7, 0x0403, 0x6001, 0x0600);
    const auto mouse = test::usbat(1, 2, 0x046d, 0xc52b);
    const auto custom = test::usbat(3, 1, 0x0403, 0x8a98, 0x0700);
    const auto lookalike = test::usbat(4, 2, 0x1234, 0x6001);  // another vendor's product 6001
    const std::vector<roads::usbdevice> bus = {mouse, ft232r, other232r, ft232h, custom};
    const std::vector<test::fakeftdi::named> names = {{},
                                                      {"FT232R USB UART", "A50285BI"},
                                                      {"FT232R USB UART", "A9X1Y2"},
                                                      {"", "", roads::usbaccess},
                                                      {"TUMPA", "TU1"}};
    const std::string all =
        " (found d:1/5 (FT232R, \"FT232R USB UART\", serial A50285BI), d:1/7 (FT232R, \"FT232R"
        " USB UART\", serial A9X1Y2), d:2/3 (FT232H))";
    struct row {
        const char* value;
        std::vector<roads::usbdevice> bus;
        std::string message;  // "" when it opens
        const char* opened;
    };
    const row rows[] = {
        {"ftdi", {mouse, ft232h}, "", "2/3"},
        {"ftdi:d:1/7", bus, "", "1/7"},
        {"ftdi:d:001/007", bus, "", "1/7"},
        {"ftdi:i:0x0403:0x6001", bus, "", "1/5"},
        {"ftdi:i:1027:24577:1", bus, "", "1/7"},
        {"ftdi:i:0x403:0x6014", bus, "", "2/3"},
        {"ftdi:s:0x0403:0x6001:A9X1Y2", bus, "", "1/7"},
        {"ftdi:i:0x0403:0x8a98", bus, "", "3/1"},  // a board with ids of its own, named
        {"ftdi", {mouse}, "ftdi: no FTDI device (USB 0403:6001, 6010, 6014 or 6015) found: plug one in", nullptr},
        {"ftdi", {lookalike}, "ftdi: no FTDI device (USB 0403:6001, 6010, 6014 or 6015) found: plug one in", nullptr},
        {"ftdi", {lookalike, ft232h}, "", "2/3"},
        {"ftdi:d:4/2",
         {lookalike},
         "ftdi:d:4/2: the USB device at 4/2 is 1234:6001, not an FTDI device (USB 0403:6001, 6010, 6014 or 6015)",
         nullptr},
        {"ftdi", bus,
         "ftdi: 3 FTDI devices found: d:1/5 (FT232R, \"FT232R USB UART\", serial A50285BI), d:1/7 (FT232R, \"FT232R USB"
         " UART\", serial A9X1Y2), d:2/3 (FT232H) (name one, e.g. EEPIO_PORT=ftdi:d:1/5)",
         nullptr},
        {"ftdi:d:1/9", bus, "ftdi:d:1/9: no USB device at 1/9" + all, nullptr},
        {"ftdi:d:1/2", bus,
         "ftdi:d:1/2: the USB device at 1/2 is 046d:c52b, not an FTDI device (USB 0403:6001, 6010, 6014 or 6015)",
         nullptr},
        {"ftdi:i:0x0403:0x6001:2", bus, "ftdi:i:0x0403:0x6001:2: no such FTDI device: only 2 with ids 0403:6001" + all,
         nullptr},
        {"ftdi:i:0x0403:0x6010", bus, "ftdi:i:0x0403:0x6010: no such FTDI device: none with ids 0403:6010" + all,
         nullptr},
        // As C reads numbers, and libftdi with it: 0403 is octal.
        {"ftdi:i:0403:6001", bus, "ftdi:i:0403:6001: no such FTDI device: none with ids 0103:1771" + all, nullptr},
        {"ftdi:s:0x0403:0x6014:FT1", bus,
         "ftdi:s:0x0403:0x6014:FT1: no such FTDI device: none with ids 0403:6014 and serial FT1 among those that could"
         " be asked (opening one was refused)" +
             all,
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        test::machine<test::fakeftdi> m;
        m.bus = r.bus;
        if (r.bus.size() == bus.size()) m.names = names;
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) {
            seam = test::openseam(r.value, m);
            EXPECT_EQ(seam->name(), std::string("ftdi:d:") + r.opened);
            EXPECT_EQ(seam->dopin(), "DO's bit 2 (RTS# on an FT232R, ADBUS2 on an FT232H)");
        } else {
            EXPECT_EQ(faultof([&] { test::openseam(r.value, m); }), r.message);
            EXPECT_EQ(m.log, lines{"devices"}) << "nothing opened";
        }
    }
}

TEST(FtdiRoad, ARefusalSaysWhyAndLeavesTheDeviceAsItWas) {
    struct row {
        const char* name;
        int openerr;
        int bitmodeerr, rateerr;
        std::string message;
        lines log;
    };
    const std::string head = "ftdi:d:1/5: ";
    const row rows[] = {
        {"no permission",
         roads::usbaccess,
         0,
         0,
         head + "cannot open /dev/bus/usb/001/005: permission denied" + roads::usbaccessadvice,
         {"devices", "open 1/5"}},
        {"another program has it",
         roads::usbbusy,
         0,
         0,
         head + "cannot open /dev/bus/usb/001/005: resource busy (another program is using it)",
         {"devices", "open 1/5"}},
        {"no bit-bang",
         0,
         1,
         0,
         head + "cannot set synchronous bit-bang mode: unable to configure bitbang mode. Perhaps not a BM/2232C type"
                " chip?",
         {"devices", "open 1/5", "bitmode 0x0b 0x04", "close"}},
        {"no such rate",
         0,
         0,
         1,
         head + "cannot set the rate of 500000 ticks a second: Unsupported baudrate. Note: bitbang baudrates are"
                " automatically multiplied by 4",
         {"devices", "open 1/5", "bitmode 0x0b 0x04", "baudrate 500000", "bitmode 0x00 0x00", "close"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::machine<test::fakeftdi> m;
        m.bus = {ft232r};
        m.openerr = r.openerr;
        m.bitmodeerr = r.bitmodeerr;
        m.rateerr = r.rateerr;
        EXPECT_EQ(faultof([&] { test::openseam("ftdi", m); }), r.message);
        EXPECT_EQ(m.log, r.log);
        EXPECT_TRUE(m.sio) << "the serial port is back";
        EXPECT_EQ(m.exchanges, 0) << "not one tick";
    }
}

// ---------------------------------------------------------------------------
// The end of a command, however it ends.

// A device pulled out in the middle of a command: one line naming it,
// nothing more sent, the device closed; a save writes no image and keeps
// the old one, a load says how many cells it wrote.
TEST(FtdiRoad, ADevicePulledOutIsToldOnce) {
    test::unplugged files;
    test::tempdir& dir = files.dir;
    const std::string gone = "ftdi:d:1/5: cannot carry the ticks: no such device (unplugged?)";
    test::machine<test::fakeftdi> one(ready650);
    one.bus = {ft232r};
    auto seam = test::openseam("ftdi", one);
    chip::setword(*seam, 0, 1, 2);
    const long cell = one.exchanges;
    struct row {
        std::vector<std::string> args;
        long after;  // exchanges that go through
        std::string err;
    };
    const row rows[] = {
        {{"s", dir.path("keep.bin")}, 3, "saving to " + dir.path("keep.bin") + "\n" + gone + "\n"},
        {{"l", dir.path("in.bin")}, 3 * cell + 4, files.loadstopped(gone)},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.args[0]);
        test::machine<test::fakeftdi> m(ready650);
        m.bus = {ft232r};
        m.unplugafter = c.after;
        const outcome o = run(c.args, onftdi(m));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(m.exchanges, c.after) << "nothing after the exchange that failed";
        EXPECT_EQ(m.log.back(), "close");
        EXPECT_EQ(std::count(m.log.begin(), m.log.end(), "bitmode 0x00 0x00"), 0)
            << "no bit mode sent to a device that is gone";
        EXPECT_FALSE(m.opened);
        files.untouched();
    }
}

// A run cut short by a device pulled out says how far it got: the bytes
// that went out, and the ticks whose sample came back (each one byte
// behind); one that fails otherwise leaves the device there, which is
// given back its serial mode.
TEST(FtdiRoad, ARunCutShortSaysHowFarItGot) {
    for (long cut : {0L, 1L, 2L, 57L, 99L}) {
        SCOPED_TRACE(cut);
        test::machine<test::fakeftdi> m;
        m.bus = {ft232r};
        auto seam = test::openseam("ftdi", m);
        bus::tickrun r;
        std::uint8_t* l = r.extend(100);
        for (std::size_t i = 0; i < 100; ++i) l[i] = static_cast<std::uint8_t>(i % 8);
        m.cutbytes = cut;
        EXPECT_EQ(faultof([&] { seam->carry(r); }), "ftdi:d:1/5: cannot carry the ticks: no such device (unplugged?)");
        EXPECT_EQ(r.written, static_cast<std::size_t>(cut));
        EXPECT_EQ(r.read, static_cast<std::size_t>(cut ? cut - 1 : 0));
        EXPECT_EQ(m.ticks, cut);
        test::expectended(*seam, m, "ftdi:d:1/5: cannot carry the ticks: no such device (unplugged?)");
        EXPECT_EQ(m.log.back(), "close");
        EXPECT_EQ(std::count(m.log.begin(), m.log.end(), "bitmode 0x00 0x00"), 0) << "the device is gone";
    }
    for (int err : {roads::usbtimeout, roads::usbio}) {
        SCOPED_TRACE(err);
        test::machine<test::fakeftdi> m;
        m.bus = {ft232r};
        m.unplugafter = 0;
        m.pullerr = err;
        const outcome o = run({"r", "5"}, onftdi(m));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "ftdi:d:1/5: cannot carry the ticks: " + roads::usbreason(err) + "\n");
        EXPECT_EQ(lines(m.log.end() - 2, m.log.end()), (lines{"bitmode 0x00 0x00", "close"})) << "serial mode back";
        EXPECT_EQ(m.mode, roads::ftdi::reset);
    }
}

// After the command, stopped or not: CS and SK low, serial mode back, the
// device closed and ftdi_sio bound to it again.
TEST(FtdiRoad, TheEndGivesTheSerialPortBack) {
    for (bool stopped : {false, true}) {
        test::machine<test::fakeftdi> m;
        m.bus = {ft232r};
        m.chip.mem[0] = 0x1234;
        auto open = onftdi(m);
        const outcome o = run({"s", "/dev/null"}, [&] {
            if (stopped) app::stopsignal = SIGINT;
            return open();
        });
        EXPECT_EQ(o.status, stopped ? 128 + SIGINT : 0);
        const lines end(m.log.end() - 2, m.log.end());
        EXPECT_EQ(end, (lines{"bitmode 0x00 0x00", "close"}));
        EXPECT_EQ(m.latch & 0x0B, 0) << "CS, SK and DI low";
        EXPECT_TRUE(m.sio);
        EXPECT_FALSE(m.chip.selected());
    }
}

}  // namespace
