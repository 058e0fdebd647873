// The GPIO road on a machine that tests stand in for: gpiochips, their lines
// and the ioctls of the GPIO character device answered by the fake, so no
// test touches a real gpiochip.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/open.h"
#include "app/start.h"
#include "app/stop.h"
#include "bus/wire.h"
#include "chip/chip.h"
#include "roads/gpio/gpio.h"
#include "sim/eeprom.h"
#include "tests/support/fakeos.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/wave.h"

namespace {

using test::fakeos;
using test::faultof;
using test::hexbyte;
using test::lines;
using chipmap = std::map<std::string, fakeos::gpiochip>;

// A Raspberry Pi's GPIO block as the kernel shows it: 54 lines, GPIO0 to
// GPIO53, with SPI0's header pins named SPI_CE1_N, SPI_CE0_N, SPI_MISO,
// SPI_MOSI and SPI_SCLK (lines 7 to 11) as in the upstream device trees,
// or GPIO7 to GPIO11 as in newer ones.
fakeos::gpiochip pi(bool upstream, std::string kernel = "gpiochip0", std::string label = "pinctrl-bcm2711") {
    fakeos::gpiochip c{std::move(kernel), std::move(label), {}, 0};
    for (int k = 0; k < 54; ++k) c.lines.push_back({"GPIO" + std::to_string(k)});
    if (upstream) {
        const char* spi[] = {"SPI_CE1_N", "SPI_CE0_N", "SPI_MISO", "SPI_MOSI", "SPI_SCLK"};
        for (int k = 7; k <= 11; ++k) c.lines[static_cast<std::size_t>(k)].name = spi[k - 7];
    }
    return c;
}

// An FT232R's four CBUS pins through ftdi_sio: lines without names.
fakeos::gpiochip cbus(std::string kernel = "gpiochip1") {
    return {std::move(kernel), "ftdi-cbus", {{}, {}, {}, {}}, 0};
}

// An I2C expander's eight lines, GPA0 to GPA7.
fakeos::gpiochip expander() {
    fakeos::gpiochip c{"gpiochip2", "mcp23008", {}, 0};
    for (int k = 0; k < 8; ++k) c.lines.push_back({"GPA" + std::to_string(k)});
    return c;
}

// A Pi with an FT232R plugged in; /dev holds more than gpiochips.
void board(fakeos& sys) {
    // The extra names in /dev begin like a gpiochip's but lack a plain number after the word, or
    // have something behind it. The groups are what a "permission denied" message draws its advice
    // from.
    sys.gpiochips = {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}};
    sys.devnames = {"null", "tty0", "gpiochip", "gpiochipx", "gpiochip1a", "gpiomem"};
    sys.groups = {{"/dev/gpiochip0", "gpio"}, {"/dev/gpiochip1", "plugdev"}};
}

// The n low bits of v, most significant first, as an address or a word goes out on DI: bin(0x25,
// 6) is "100101". Bits above the n-th are dropped.
std::string bin(unsigned v, int n) {
    std::string s;
    for (int k = n - 1; k >= 0; --k) s += ((v >> k) & 1U) ? '1' : '0';
    return s;
}

// The flags and the starting level a request gives its line i, as the
// kernel reads the configuration: the first attribute that covers a line
// wins over the request's own flags.
struct lineconf {
    std::uint64_t flags;
    bool hasvalue = false;
    bool value = false;
};
// Here i is the line's place in the request (0 CS, 1 SK, 2 DI, 3 DO), not its offset on the chip,
// because the masks and the value bits of the uAPI count places. With output as the request's
// flags and an attribute of mask 0x08 for input, places 0 to 2 read as outputs and place 3 as
// input.
lineconf confof(const gpio_v2_line_request& r, unsigned i) {
    lineconf c{r.config.flags};
    bool flagged = false;
    for (std::uint32_t a = 0; a < r.config.num_attrs; ++a) {
        const auto& at = r.config.attrs[a];
        if (!(at.mask >> i & 1U)) continue;
        if (at.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && !flagged) {
            c.flags = at.attr.flags;
            flagged = true;
        }
        // A level of 0 and no level at all would look the same in value alone, so hasvalue records
        // that some attribute covered the line. The tests ask for both: a level was given, and it
        // is low.
        if (at.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && !c.hasvalue) {
            c.hasvalue = true;
            c.value = at.attr.values >> i & 1U;
        }
    }
    return c;
}

// Compares whole entries, so a longer entry that merely begins with the same text is not counted.
std::size_t count(const lines& log, const std::string& entry) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

// The tail that a refused value carries after its reason. It belongs to errors in the value's own
// text; errors found on a chip have other advice.
const std::string accepted = "; accepted: gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:/dev/gpiochipN]";
// The lines as the discovery messages list them when the value names none, each role with its two
// accepted names, in the order CS, SK, DI, DO.
const std::string spilines =
    "the lines for CS, SK, DI and DO (SPI_CE0_N or GPIO8, SPI_SCLK or GPIO11, SPI_MOSI or GPIO10, SPI_MISO or GPIO9)";

// ---------------------------------------------------------------------------
// The value of EEPIO_PORT.

TEST(GpioValue, OptionsAreReadStrictly) {
    // lines is in the order CS, SK, DI, DO whatever the order in the value, and an empty string
    // marks a line that was not given: do=9 before cs=SPI_CE0_N gives {"SPI_CE0_N", "", "", "9"}.
    // The path starts after the first colon and may hold another, as in /dev/gpio:odd.
    struct good {
        const char* value;
        std::array<std::string, 4> lines;
        std::string chip;
    };
    const std::vector<good> goods = {
        {"gpio", {}, ""},
        {"gpio:/dev/gpiochip2", {}, "/dev/gpiochip2"},
        {"gpio,do=9,cs=SPI_CE0_N:/dev/gpiochip0", {"SPI_CE0_N", "", "", "9"}, "/dev/gpiochip0"},
        {"gpio,cs=0,sk=1,di=2,do=3", {"0", "1", "2", "3"}, ""},
        {"gpio,sk=P9_22:/dev/gpio:odd", {"", "P9_22", "", ""}, "/dev/gpio:odd"},
    };
    for (const good& g : goods) {
        SCOPED_TRACE(g.value);
        roads::gpiochoice w = roads::parsegpio(roads::split(g.value));
        EXPECT_EQ(w.lines, g.lines);
        EXPECT_EQ(w.chip, g.chip);
    }
    const std::vector<std::pair<std::string, std::string>> bads = {
        {"gpio,", "empty option"},
        {"gpio,,cs=1", "empty option"},
        {"gpio,cs", "unknown option \"cs\""},
        {"gpio,CS=8", "unknown option \"CS=8\""},
        {"gpio,clk=11:/dev/gpiochip0", "unknown option \"clk=11\""},
        {"gpio,cs=8,sk=11,cs=9", "cs given twice"},
        {"gpio,do=", "no line after do="},
        {"gpio:", "no gpiochip path after ':'"},
        {"gpio,cs=4294967296", "cs=4294967296 is no line offset"},
        {"gpio,cs=5,do=5", "cs and do name the same line"},
        {"gpio,sk=GPIO11,di=GPIO11", "sk and di name the same line"},
    };
    // Each value goes through the parser by itself and then through the opening of a seam, and
    // must give the same message both ways. The empty log shows that the second way did not open a
    // device either.
    for (const auto& [value, why] : bads) {
        SCOPED_TRACE(value);
        EXPECT_EQ(faultof([&] { roads::parsegpio(roads::split(value)); }), value + ": " + why + accepted);
        // Through EEPIO_PORT: refused before the machine is looked at.
        fakeos sys;
        board(sys);
        EXPECT_EQ(faultof([&] { test::openseam(value.c_str(), sys); }), value + ": " + why + accepted);
        EXPECT_EQ(sys.log, lines{});
    }
}

TEST(GpioValue, OnlyTheWordGpioTakesTheRoad) {
    // One fake serves the whole loop, so the single look at its log afterwards covers every word
    // tried: none of them opened a device.
    fakeos sys;
    board(sys);
    for (std::string other : {"gpiochip0", "GPIO", "gpio0", " gpio", "gpi"}) {
        EXPECT_EQ(faultof([&] { test::openseam(other.c_str(), sys); }), test::notaroad("EEPIO_PORT", other));
    }
    EXPECT_EQ(sys.log, lines{});
    // A relative path that begins with gpio is still a ppdev device.
    EXPECT_EQ(faultof([&] { test::openseam("gpio/x", sys); }), "(no fault)");
    // The slash makes the difference: gpio/x is opened as a path, and no GPIO line is asked for.
    EXPECT_EQ(sys.log.front(), "open gpio/x O_RDWR");
    EXPECT_TRUE(sys.requests.empty());
}

// ---------------------------------------------------------------------------
// The request.

TEST(GpioRequest, AllFourLinesInOneRequestOutputsLowAndDoPulledUp) {
    // offsets holds what the names and defaults of the value must resolve to on the chip at path.
    // cs=17,do=GPIO27 changes two roles and leaves SK and DI on their defaults 11 and 10, so the
    // expected row is {17, 11, 10, 27}.
    struct row {
        const char* value;
        chipmap chips;
        std::string path;
        std::array<std::uint32_t, 4> offsets;  // CS, SK, DI, DO
        std::string dopin;                     // DO's line as the hints name it
    };
    const std::vector<row> rows = {
        {"gpio",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         "/dev/gpiochip0",
         {8, 11, 10, 9},
         "DO's line 9 (SPI_MISO), header pin 21"},
        {"gpio",
         {{"/dev/gpiochip4", pi(false, "gpiochip4", "pinctrl-rp1")}, {"/dev/gpiochip1", cbus()}},
         "/dev/gpiochip4",
         {8, 11, 10, 9},
         "DO's line 9 (GPIO9), header pin 21"},
        {"gpio,cs=17,do=GPIO27",
         {{"/dev/gpiochip0", pi(false)}},
         "/dev/gpiochip0",
         {17, 11, 10, 27},
         "DO's line 27 (GPIO27)"},
        {"gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip1",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         "/dev/gpiochip1",
         {0, 1, 2, 3},
         "DO's line 3"},
        {"gpio,cs=3,sk=0,di=2,do=1:/dev/gpiochip1",
         {{"/dev/gpiochip1", cbus()}},
         "/dev/gpiochip1",
         {3, 0, 2, 1},
         "DO's line 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        fakeos sys;
        // The row's chips stand in place of the usual board, so a chip listed here is all that
        // /dev offers.
        sys.gpiochips = r.chips;
        auto seam = test::openseam(r.value, sys);
        EXPECT_EQ(seam->name(), r.path);
        EXPECT_EQ(seam->dopin(), r.dopin);
        EXPECT_EQ(count(sys.log, "GPIO_V2_GET_LINE"), 1U);
        ASSERT_EQ(sys.requests.size(), 1U);
        const gpio_v2_line_request& q = sys.requests.front();
        EXPECT_EQ(q.num_lines, 4U);
        // The request lists the offsets by role, not sorted: {3, 0, 2, 1} must reach the kernel in
        // that order. The bits of every later set and get count places in this list, so sorting it
        // would swap the signals.
        EXPECT_EQ(std::vector<std::uint32_t>(q.offsets, q.offsets + 4),
                  std::vector<std::uint32_t>(r.offsets.begin(), r.offsets.end()));
        EXPECT_STREQ(q.consumer, "eepio");
        // The three outputs. Their low level is part of the request itself, so CS does not select
        // the chip between the grant of the lines and the first tick.
        for (unsigned i = 0; i < 3; ++i) {
            const lineconf c = confof(q, i);
            EXPECT_EQ(c.flags, GPIO_V2_LINE_FLAG_OUTPUT) << i;
            EXPECT_TRUE(c.hasvalue && !c.value) << "line " << i << " starts low";
        }
        // DO is the one input. The pull-up gives it a defined high level while the chip releases
        // it, which the next test shows can be refused.
        EXPECT_EQ(confof(q, 3).flags, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
        // The lines are held, and the chip's own descriptor is closed again.
        for (std::uint32_t k : r.offsets) {
            EXPECT_TRUE(sys.gpiochips[r.path].lines[k].used);
            EXPECT_EQ(sys.gpiochips[r.path].lines[k].consumer, "eepio");
            EXPECT_FALSE(sys.level(r.path, k));
        }
        // One descriptor remains because the kernel hands out a new one for the requested lines.
        // The one used to look at the chip is not needed for the ticks.
        EXPECT_EQ(sys.held(), 1U) << "only the request's descriptor";
    }
}

// A chip that turns the pull-up away still gives the lines, without it; the
// board must then pull DO up, and the user is told so.
TEST(GpioRequest, AChipThatRefusesThePullUpGivesTheLinesWithoutIt) {
    // REASON is replaced for each row by the text of the error. The line is named by its offset
    // alone, since the CBUS lines have no names.
    const std::string warning =
        "warning: /dev/gpiochip1 refused the pull-up on DO, line 3: REASON; without a pull-up on the board DO "
        "floats wherever the chip releases it";
    struct row {
        int err;
        std::string reason;  // empty: refused
    };
    // The first three errors are taken as "no pull-up here" and lead to a second request; EIO is
    // an error of another kind and ends the opening at once. 524 has no text in the C library's
    // table, so its message shows the number.
    const std::vector<row> rows = {
        {EINVAL, "invalid argument"},
        {EOPNOTSUPP, "operation not supported"},
        {524, "unknown error 524"},
        {EIO, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.err);
        fakeos sys;
        board(sys);
        sys.gpiochips["/dev/gpiochip1"].biaserr = r.err;
        // GoogleTest allows one stderr capture at a time. It is ended right after the opening,
        // before the branch below can continue with the next row and start another.
        testing::internal::CaptureStderr();
        std::string message = faultof([&] { test::openseam("gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip1", sys); });
        std::string err = testing::internal::GetCapturedStderr();
        // An error that does not speak of the pull-up must not be hidden by a retry: one request,
        // no warning, and no descriptor left open.
        if (r.reason.empty()) {
            EXPECT_EQ(message, "/dev/gpiochip1: cannot request the lines: input/output error");
            EXPECT_EQ(sys.requests.size(), 1U) << "no second try";
            EXPECT_EQ(err, "");
            EXPECT_EQ(sys.held(), 0U);
            continue;
        }
        EXPECT_EQ(message, "(no fault)");
        std::string want = warning;
        want.replace(want.find("REASON"), 6, r.reason);
        EXPECT_EQ(err, want + "\n");
        // The second request differs from the first in DO's flags only: the pull-up is gone, input
        // stays, and the outputs are asked for as before. Dropping the output flags along with it
        // would leave CS, SK and DI undriven.
        ASSERT_EQ(sys.requests.size(), 2U);
        EXPECT_EQ(confof(sys.requests[0], 3).flags, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
        EXPECT_EQ(confof(sys.requests[1], 3).flags, GPIO_V2_LINE_FLAG_INPUT);
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(confof(sys.requests[1], i).flags, GPIO_V2_LINE_FLAG_OUTPUT);
    }
}

// ---------------------------------------------------------------------------
// The ticks: one set of CS, SK and DI and one get of DO each, nothing else.

TEST(GpioTicks, EachTickIsOneSetAndOneGet) {
    fakeos sys;
    board(sys);
    // CS, SK, DI and DO on lines 3, 0, 2 and 1: the request's order, not
    // the chip's, gives each bit its meaning.
    sys.cablechip = "/dev/gpiochip1";
    // The same order as in the value, CS, SK, DI, DO, so that the fake's cable and the seam agree
    // on which line carries which signal.
    sys.cable = {3, 0, 2, 1};
    auto seam = test::openseam("gpio,cs=3,sk=0,di=2,do=1:/dev/gpiochip1", sys);
    // Drops the calls made while opening. What the log holds from here on is the ticks and nothing
    // else.
    sys.log.clear();

    bus::op o{*seam};
    bus::idlerun(o);
    bus::selectrun(o);
    bus::sendbit(o, true);
    bus::sendbit(o, false);
    bus::readbit(o);
    // Sends what the steps before it have put into the run. The log and the wire are compared only
    // after this.
    bus::carry(o);

    const test::wave w = test::wave{}.idle().select().send("10").listen(1);
    lines want;
    // A tick's byte has CS, SK and DI in bits 0 to 2, which are also their places in the request,
    // so it goes into the set unshifted under mask 0x07. DO is place 3, hence mask 0x08 for the
    // get.
    for (std::uint8_t b : w.bytes) {
        want.push_back("GPIO_V2_LINE_SET_VALUES " + hexbyte(b) + "/0x07");
        want.push_back("GPIO_V2_LINE_GET_VALUES 0x08");
    }
    // 78 ticks have gone out, which at one set and one get a tick makes 156 log entries.
    EXPECT_EQ(o.basetick, 78);
    EXPECT_EQ(sys.log, want);
    EXPECT_EQ(sys.wire, w.bytes) << "CS, SK and DI on their lines";

    // DO's level, and nothing else, comes back in status bit 5.
    for (int n = 78; n < 90; ++n) EXPECT_EQ(int(test::onetick(*seam, 0)), fakeos::status(n) & 0x20) << n;
}

// Every road carries the same waveform: a read and a write of each chip,
// through ppdev and through two gpiochips, compared with the same golden
// waveforms.
TEST(GpioTicks, TheSameWaveformsAsThePpdevRoad) {
    // The first road is the ppdev one and has no gpiochip on its cable. The other two use
    // different offsets, so a waveform that depended on the offsets would differ between them.
    struct road {
        const char* value;
        std::string chip;
        std::array<std::uint32_t, 4> cable;
    };
    const std::vector<road> roads = {
        {"/dev/parport0", "", {}},
        {"gpio", "/dev/gpiochip0", {8, 11, 10, 9}},
        {"gpio,cs=3,sk=0,di=2,do=1:/dev/gpiochip1", "/dev/gpiochip1", {3, 0, 2, 1}},
    };
    for (const char* name : {"93c66", "93c46", "93c86x8"}) {
        const chip::geometry& g = *chip::find(name);
        // The address is cut to the bits the chip takes. A 93C46 in 16-bit organisation has 6, so
        // 0x1A5 becomes 0x25 and goes out as "100101".
        const std::string a = bin(0x1A5U & ((1U << g.addrbits) - 1), g.addrbits);
        // An 8-bit organisation takes the low byte alone, 0x34, although setword is handed both
        // 0x12 and 0x34.
        const std::string d = bin(g.org == 16 ? 0x1234U : 0x34U, g.org);
        for (const road& r : roads) {
            SCOPED_TRACE(std::string(r.value) + " " + name);
            fakeos sys;
            board(sys);
            sys.cablechip = r.chip;
            sys.cable = r.cable;
            // Nothing on the cable: DO reads 1 on every tick, so each wait
            // ends after its first poll.
            sim::eeprom none(sim::config{.member = g, .wire = sim::wiring::open});
            // The fake keeps a pointer to this chip. The chip is declared before the seam, so it
            // is destroyed after it and is still there when the seam's end drives the lines a last
            // time.
            sys.chip = &none;
            sys.logticks = false;
            auto seam = test::openseam(r.value, sys);
            // What is read does not matter here, as nothing answers. The test looks at the ticks
            // that went out.
            std::uint8_t hb = 0, lb = 0;
            chip::getword(*seam, 0x1A5, hb, lb, g);
            EXPECT_EQ(sys.wire, test::readword(a, g.org).bytes);
            // Without this the write's waveform would be compared with the read's ticks still in
            // front of it.
            sys.wire.clear();
            chip::setword(*seam, 0x1A5, 0x12, 0x34, g);
            EXPECT_EQ(sys.wire, test::writeword(a, d).bytes);
        }
    }
}

// ---------------------------------------------------------------------------
// The end of a command: CS and SK low, then the lines released.

TEST(GpioRelease, CsAndSkGoLowBeforeTheLinesAreReleased) {
    // Mask 0x03 covers CS and SK, the first two lines of the request. DI is outside it, so it
    // keeps the high level of the last bit sent.
    const lines release = {"GPIO_V2_LINE_SET_VALUES 0x00/0x03", "close"};
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "destructor");
        fakeos sys;
        board(sys);
        auto seam = test::openseam("gpio", sys);
        bus::op o{*seam};
        bus::selectrun(o);
        bus::sendbit(o, true);  // ends with CS, SK and DI high
        bus::carry(o);
        // All three outputs must be high first. If they were low already, the checks after the
        // release would pass without any set.
        EXPECT_TRUE(sys.level("/dev/gpiochip0", 8) && sys.level("/dev/gpiochip0", 11) &&
                    sys.level("/dev/gpiochip0", 10));
        sys.log.clear();
        if (finish) seam->finish();
        else seam.reset();
        EXPECT_EQ(sys.log, release);
        // After finish() this runs the destructor of a seam that has released its lines, and must
        // add no call. In the other pass the pointer is empty by now and nothing happens.
        seam.reset();
        EXPECT_EQ(sys.log, release) << "nothing more";
        EXPECT_FALSE(sys.level("/dev/gpiochip0", 8));
        EXPECT_FALSE(sys.level("/dev/gpiochip0", 11));
        EXPECT_TRUE(sys.level("/dev/gpiochip0", 10)) << "DI is left as it was";
        for (std::uint32_t k : {8U, 9U, 10U, 11U}) EXPECT_FALSE(sys.gpiochips["/dev/gpiochip0"].lines[k].used);
        EXPECT_EQ(sys.held(), 0U);
    }
}

// The fake lets `after` calls of the request through and fails the next one. The rows cover a
// failure on the very first set, one in the middle of a run, and one on a get, where the set of
// the same tick has already gone out.
TEST(GpioRelease, AFailedSetOrGetEndsTheSeam) {
    struct row {
        unsigned long request;
        int after;
        int err;
        std::string message;
    };
    const std::vector<row> rows = {
        {GPIO_V2_LINE_SET_VALUES_IOCTL, 0, ENODEV, "/dev/gpiochip0: cannot set CS, SK and DI: no such device"},
        {GPIO_V2_LINE_SET_VALUES_IOCTL, 40, EIO, "/dev/gpiochip0: cannot set CS, SK and DI: input/output error"},
        {GPIO_V2_LINE_GET_VALUES_IOCTL, 17, ENODEV, "/dev/gpiochip0: cannot read DO: no such device"},
    };
    // The first element spells out std::pair and so gives the list its type; the braced elements
    // after it could not do that alone.
    for (const auto& [r, finish] :
         {std::pair{rows[0], true}, {rows[1], true}, {rows[2], true}, {rows[0], false}, {rows[2], false}}) {
        SCOPED_TRACE(r.message + " after " + std::to_string(r.after) + (finish ? ", finish" : ", destructor"));
        fakeos sys;
        board(sys);
        sys.failreq = r.request;
        sys.failafter = r.after;
        sys.failerr = r.err;
        // The failure is armed before the seam is opened. With after = 0 the opening still
        // succeeds, because the outputs start low through the request and not through a separate
        // set.
        auto seam = test::openseam("gpio", sys);
        sys.log.clear();
        bus::tickrun run;
        std::fill_n(run.extend(100), 100, std::uint8_t{0x01});
        EXPECT_EQ(faultof([&] { seam->carry(run); }), r.message);
        const bool set = r.request == GPIO_V2_LINE_SET_VALUES_IOCTL;
        // written counts ticks whose set went through, read those whose DO came back. A get that
        // fails after 17 good ones leaves written at 18 and read at 17; a set that fails after 40
        // leaves both at 40.
        EXPECT_EQ(run.written, static_cast<std::size_t>(set ? r.after : r.after + 1));
        EXPECT_EQ(run.read, static_cast<std::size_t>(r.after));
        // The failing call is the last one made.
        EXPECT_EQ(sys.log.size(), static_cast<std::size_t>(2 * r.after + (set ? 1 : 2)));
        const std::size_t calls = sys.log.size();

        // Nothing more reaches the chip; each access says the same.
        EXPECT_EQ(faultof([&] { test::onetick(*seam, 0x01); }), r.message);
        EXPECT_EQ(sys.log.size(), calls);
        // The end of the command releases the lines without a set, and
        // finish() reports the failure that ended the seam.
        if (finish) EXPECT_EQ(faultof([&] { seam->finish(); }), r.message);
        else seam.reset();
        // A close and no set before it: the seam does not try to drive CS and SK low on a device
        // that has just failed.
        EXPECT_EQ(lines(sys.log.begin() + static_cast<long>(calls), sys.log.end()), lines{"close"});
        seam.reset();
        // The destructor after finish() must not close again. The descriptor's number could belong
        // to another file by then.
        EXPECT_EQ(sys.log.size(), calls + 1);
        EXPECT_EQ(sys.held(), 0U);
    }
}

TEST(GpioRelease, FinishReportsAFailedParkOrClose) {
    struct row {
        int seterr, closeerr;
        std::string message;
    };
    // When both the set and the close fail, the set's error is the one reported, since it came
    // first.
    const std::vector<row> rows = {
        {ENODEV, 0, "/dev/gpiochip0: cannot drive CS and SK low: no such device"},
        {0, EIO, "/dev/gpiochip0: cannot release the lines: input/output error"},
        {ENODEV, EIO, "/dev/gpiochip0: cannot drive CS and SK low: no such device"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        fakeos sys;
        board(sys);
        auto seam = test::openseam("gpio", sys);
        // Raises CS and SK with a tick that still works. The error is armed after it, because it
        // fails the sets of ticks just as it fails the set at the end.
        test::onetick(*seam, 0x03);
        if (r.seterr) sys.ioctlerr[GPIO_V2_LINE_SET_VALUES_IOCTL] = r.seterr;
        sys.closeerr = r.closeerr;
        sys.log.clear();
        EXPECT_EQ(faultof([&] { seam->finish(); }), r.message);
        EXPECT_EQ(sys.log, (lines{"GPIO_V2_LINE_SET_VALUES 0x00/0x03", "close"})) << "closed even when the set fails";
        seam.reset();
        EXPECT_EQ(sys.log.size(), 2U);
    }
}

// Two commands on the same lines: the second is refused until the first
// has released them.
TEST(GpioRelease, ASecondCommandWaitsForTheFirstToRelease) {
    fakeos sys;
    board(sys);
    // Held in a variable so that its lines stay taken during the second opening. The fake shows
    // them as used by "eepio", which is how the second command knows whom to wait for.
    auto first = test::openseam("gpio", sys);
    EXPECT_EQ(faultof([&] { test::openseam("gpio", sys); }),
              "/dev/gpiochip0: line 8 (SPI_CE0_N) for CS is in use by another eepio command (wait for it to end)");
    // The second command is turned away by what the line's information says, before it makes a
    // request of its own.
    EXPECT_EQ(sys.requests.size(), 1U);
    // The lines are free as soon as finish() returns, while the seam object still exists.
    first->finish();
    EXPECT_NE(test::openseam("gpio", sys), nullptr);
}

// ---------------------------------------------------------------------------
// Refusals before the first tick, on a chip that is named.

TEST(GpioRefusal, OneLineNamingTheChipAndWhatToDo) {
    struct row {
        const char* name;
        const char* value;
        std::function<void(fakeos&)> setup;
        std::string message;
        bool requested = false;  // the request itself was made, and failed
    };
    // Makes a setup that marks line k as taken by who. The pointer is copied, not the text, which
    // is enough for the string literals passed here.
    auto use = [](std::uint32_t k, const char* who) {
        return [=](fakeos& sys) {
            auto& l = sys.gpiochips["/dev/gpiochip0"].lines[k];
            l.used = true;
            l.consumer = who;
        };
    };
    // The rows follow the order of an opening: the node, the chip's information, the lines by
    // offset or name, two roles on one line, lines in use, and last the request. A role is named
    // in the message wherever one line is to blame, so the user knows which option to change.
    const std::vector<row> rows = {
        {"no such chip", "gpio:/dev/gpiochip7", [](fakeos& sys) { sys.openerr["/dev/gpiochip7"] = ENOENT; },
         "/dev/gpiochip7: cannot open: no such file or directory (the gpiochips here: /dev/gpiochip0, /dev/gpiochip1)"},
        {"no chip at all", "gpio:/dev/gpiochip0",
         [](fakeos& sys) {
             // With no chip left to list, the advice turns from the names of the gpiochips here to
             // the driver that may not be loaded.
             sys.gpiochips.clear();
             sys.openerr["/dev/gpiochip0"] = ENOENT;
         },
         "/dev/gpiochip0: cannot open: no such file or directory (no gpiochip in /dev: is the board's GPIO driver "
         "loaded?)"},
        {"not in the node's group", "gpio:/dev/gpiochip0", [](fakeos& sys) { sys.openerr["/dev/gpiochip0"] = EACCES; },
         "/dev/gpiochip0: cannot open: permission denied (join group gpio and log in again)"},
        {"a node of root's alone", "gpio:/dev/gpiochip0",
         [](fakeos& sys) {
             sys.openerr["/dev/gpiochip0"] = EACCES;
             // Without an entry the node has no group that the user could join, so the message
             // speaks of a udev rule or root instead.
             sys.groups.clear();
         },
         "/dev/gpiochip0: cannot open: permission denied (only its owner may open it: give it a group with a udev "
         "rule, or run as root)"},
        {"not a gpiochip", "gpio:/srv/chip.img", [](fakeos&) {},
         "/srv/chip.img: cannot read the gpiochip's information: inappropriate ioctl for device (not a gpiochip)"},
        {"a kernel without uAPI v2", "gpio:/dev/gpiochip0",
         [](fakeos& sys) { sys.ioctlerr[GPIO_V2_GET_LINEINFO_IOCTL] = EINVAL; },
         "/dev/gpiochip0: cannot read the information of line 0: invalid argument (the GPIO uAPI v2 needs Linux "
         "5.10 or later)"},
        {"an offset past the end", "gpio,do=54:/dev/gpiochip0", [](fakeos&) {},
         "/dev/gpiochip0: no line 54 for DO (the chip has 54 lines, 0 to 53)"},
        {"a name on a chip without names", "gpio,cs=CBUS0,sk=1,di=2,do=3:/dev/gpiochip1", [](fakeos&) {},
         "/dev/gpiochip1: no line named CBUS0 for CS (the chip has 4 lines, 0 to 3, none of them named: give an "
         "offset)"},
        {"the SPI0 pins on a chip without names", "gpio:/dev/gpiochip1", [](fakeos&) {},
         "/dev/gpiochip1: no line named SPI_CE0_N or GPIO8 for CS (the chip has 4 lines, 0 to 3, none of them "
         "named: give an offset)"},
        {"a name the chip does not have", "gpio,cs=GPA0,sk=GPA1,di=GPA2,do=GPB0:/dev/gpiochip2",
         [](fakeos& sys) { sys.gpiochips["/dev/gpiochip2"] = expander(); },
         "/dev/gpiochip2: no line named GPB0 for DO (its lines: GPA0, GPA1, GPA2, GPA3, GPA4, GPA5, GPA6, GPA7)"},
        {"a name on two lines", "gpio,cs=NC,sk=0,di=1,do=2:/dev/gpiochip2",
         [](fakeos& sys) {
             // A third chip beside the usual two. Two of its lines then get the same name, so the
             // name cannot choose between them and the message gives both offsets.
             sys.gpiochips["/dev/gpiochip2"] = expander();
             sys.gpiochips["/dev/gpiochip2"].lines[6].name = "NC";
             sys.gpiochips["/dev/gpiochip2"].lines[7].name = "NC";
         },
         "/dev/gpiochip2: lines 6, 7 are all named NC: give cs the offset of the one for CS"},
        {"the same line twice", "gpio,sk=8:/dev/gpiochip0", [](fakeos&) {},
         "/dev/gpiochip0: CS and SK are both line 8 (SPI_CE0_N) (give each its own line)"},
        {"by name and by offset", "gpio,cs=5,do=GPIO5:/dev/gpiochip0", [](fakeos&) {},
         "/dev/gpiochip0: CS and DO are both line 5 (GPIO5) (give each its own line)"},
        {"the kernel's SPI driver", "gpio:/dev/gpiochip0", use(8, "spi0 CS0"),
         "/dev/gpiochip0: line 8 (SPI_CE0_N) for CS is held by \"spi0 CS0\", the kernel's SPI driver (turn SPI off "
         "in the boot configuration, e.g. dtparam=spi=off in config.txt, and reboot; or wire the chip to another "
         "line and name it with cs=LINE)"},
        {"another consumer", "gpio:/dev/gpiochip0", use(9, "button"),
         "/dev/gpiochip0: line 9 (SPI_MISO) for DO is in use by \"button\" (free it, or wire the chip to another "
         "line and name it with do=LINE)"},
        {"another eepio", "gpio:/dev/gpiochip0", use(10, "eepio"),
         "/dev/gpiochip0: line 10 (SPI_MOSI) for DI is in use by another eepio command (wait for it to end)"},
        {"the kernel, unnamed", "gpio:/dev/gpiochip0", use(11, ""),
         "/dev/gpiochip0: line 11 (SPI_SCLK) for SK is in use by the kernel (free it, or wire the chip to another "
         "line and name it with sk=LINE)"},
        {"taken in between", "gpio:/dev/gpiochip0", [](fakeos& sys) { sys.ioctlerr[GPIO_V2_GET_LINE_IOCTL] = EBUSY; },
         "/dev/gpiochip0: cannot request the lines: device or resource busy (another program took one of them "
         "just now)",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeos sys;
        board(sys);
        // Runs after board(), so a row may change or clear what the usual machine has.
        r.setup(sys);
        EXPECT_EQ(faultof([&] { test::openseam(r.value, sys); }), r.message);
        // Apart from the line taken in between, every refusal here comes before the request, so no
        // line changes its state.
        EXPECT_EQ(count(sys.log, "GPIO_V2_GET_LINE"), r.requested ? 1U : 0U);
        EXPECT_EQ(sys.wire.size(), 0U) << "not one tick";
        EXPECT_EQ(sys.held(), 0U) << "every descriptor closed";
    }
}

// ---------------------------------------------------------------------------
// No chip named: the one gpiochip in /dev that has all four lines.

TEST(GpioDiscovery, TheOneChipWithAllFourLines) {
    struct row {
        const char* name;
        const char* value;
        // The key is the path in /dev, while the chip's first field is the name the kernel reports
        // for it. The rows with a link make the two differ.
        chipmap chips;
        std::function<void(fakeos&)> setup;
        std::string message;  // empty: opens path
        // Both have defaults so that a row that expects a refusal can end with its message.
        std::string path{};
        std::array<std::uint32_t, 4> offsets{};
    };
    const auto none = [](fakeos&) {};
    // Two nodes that report the same kernel name are one chip, and the node bearing that name is
    // opened: with gpiochip0 and gpiochip4 both reporting gpiochip4, it is /dev/gpiochip4,
    // although the other sorts first. Two real chips with the lines are refused instead of chosen
    // between. They are listed by number, so gpiochip2 comes before gpiochip10, which a comparison
    // of the texts would reverse.
    const std::vector<row> rows = {
        {"nothing in /dev",
         "gpio",
         {},
         none,
         "no gpiochip in /dev (is the board's GPIO driver loaded? name a chip elsewhere with EEPIO_PORT=gpio:PATH)"},
        {"a Pi and a USB bridge, upstream names",
         "gpio",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         none,
         "",
         "/dev/gpiochip0",
         {8, 11, 10, 9}},
        {"a Pi 5, newer names",
         "gpio",
         {{"/dev/gpiochip0", cbus("gpiochip0")}, {"/dev/gpiochip4", pi(false, "gpiochip4", "pinctrl-rp1")}},
         none,
         "",
         "/dev/gpiochip4",
         {8, 11, 10, 9}},
        {"a link to the chip under an old number",
         "gpio",
         {{"/dev/gpiochip0", pi(false, "gpiochip0")}, {"/dev/gpiochip4", pi(false, "gpiochip0")}},
         none,
         "",
         "/dev/gpiochip0",
         {8, 11, 10, 9}},
        {"the link sorts first",
         "gpio",
         {{"/dev/gpiochip0", pi(false, "gpiochip4")}, {"/dev/gpiochip4", pi(false, "gpiochip4")}},
         none,
         "",
         "/dev/gpiochip4",
         {8, 11, 10, 9}},
        {"one line named, the others default",
         "gpio,do=GPIO5",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         none,
         "",
         "/dev/gpiochip0",
         {8, 11, 10, 5}},
        {"two chips with the lines, in the order of their numbers",
         "gpio",
         {{"/dev/gpiochip10", pi(false, "gpiochip10", "pinctrl-rp1")},
          {"/dev/gpiochip2", pi(true, "gpiochip2")},
          {"/dev/gpiochip3", cbus("gpiochip3")}},
         none,
         spilines + " are on more than one gpiochip: /dev/gpiochip2 (pinctrl-bcm2711), /dev/gpiochip10 (pinctrl-rp1); "
                    "name one, e.g. EEPIO_PORT=gpio:/dev/gpiochip2"},
        {"offsets on every chip",
         "gpio,cs=0,sk=1,di=2,do=3",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         none,
         "the lines for CS, SK, DI and DO (line 0, line 1, line 2, line 3) are on more than one gpiochip: "
         "/dev/gpiochip0 (pinctrl-bcm2711), /dev/gpiochip1 (ftdi-cbus); name one, e.g. "
         "EEPIO_PORT=gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip0"},
        {"no chip has them",
         "gpio",
         {{"/dev/gpiochip0", cbus("gpiochip0")}, {"/dev/gpiochip2", expander()}},
         none,
         "no gpiochip in /dev has " + spilines +
             ": found /dev/gpiochip0 (ftdi-cbus, 4 lines), /dev/gpiochip2 (mcp23008, 8 lines); name the chip and its "
             "lines: EEPIO_PORT=gpio,cs=LINE,sk=LINE,di=LINE,do=LINE:/dev/gpiochipN"},
        {"the chip with them cannot be opened",
         "gpio",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         [](fakeos& sys) {
             // A chip that cannot be opened does not stop the search. It appears in the list with
             // its reason and advice, beside the chips that were looked at and lack the lines.
             sys.openerr["/dev/gpiochip0"] = EACCES;
             sys.groups["/dev/gpiochip0"] = "gpio";
         },
         "no gpiochip in /dev has " + spilines +
             ": found /dev/gpiochip0 (cannot open: permission denied; join group gpio and log in again), "
             "/dev/gpiochip1 (ftdi-cbus, 4 lines); name the chip and its lines: "
             "EEPIO_PORT=gpio,cs=LINE,sk=LINE,di=LINE,do=LINE:/dev/gpiochipN"},
        {"the lines held by the SPI driver",
         "gpio",
         {{"/dev/gpiochip0", pi(true)}, {"/dev/gpiochip1", cbus()}},
         [](fakeos& sys) {
             for (std::uint32_t k : {7U, 8U}) {
                 sys.gpiochips["/dev/gpiochip0"].lines[k].used = true;
                 sys.gpiochips["/dev/gpiochip0"].lines[k].consumer = k == 7 ? "spi0 CS1" : "spi0 CS0";
             }
         },
         "/dev/gpiochip0: line 8 (SPI_CE0_N) for CS is held by \"spi0 CS0\", the kernel's SPI driver (turn SPI off "
         "in the boot configuration, e.g. dtparam=spi=off in config.txt, and reboot; or wire the chip to another "
         "line and name it with cs=LINE)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeos sys;
        sys.gpiochips = r.chips;
        // Set without board(), since the chips differ from row to row. The odd names must be
        // passed over in each of them.
        sys.devnames = {"null", "gpiochip", "gpiochipx", "gpiochip1a", "gpiomem"};
        r.setup(sys);
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) {
            seam = test::openseam(r.value, sys);
            EXPECT_EQ(seam->name(), r.path);
            ASSERT_EQ(sys.requests.size(), 1U);
            EXPECT_EQ(std::vector<std::uint32_t>(sys.requests[0].offsets, sys.requests[0].offsets + 4),
                      std::vector<std::uint32_t>(r.offsets.begin(), r.offsets.end()));
            // The search opens chips to look at their lines. What is left after it is the
            // descriptor of the requested lines.
            EXPECT_EQ(sys.held(), 1U) << "the other chips closed again";
        } else {
            EXPECT_EQ(faultof([&] { test::openseam(r.value, sys); }), r.message);
            EXPECT_TRUE(sys.requests.empty());
            EXPECT_EQ(sys.held(), 0U);
        }
        // Checked after a success and after a refusal alike: a name that is not gpiochip followed
        // by digits alone is not even opened.
        for (const char* odd : {"/dev/gpiochip", "/dev/gpiochipx", "/dev/gpiochip1a", "/dev/gpiomem"})
            EXPECT_EQ(count(sys.log, std::string("open ") + odd + " O_RDWR"), 0U) << odd;
    }
}

// ---------------------------------------------------------------------------
// Whole commands on the simulated chip, wired to four lines of a gpiochip
// that the fake's ioctls drive.

struct GpioChip : testing::Test {
    test::tempdir dir;
    fakeos sys;
    // The simulated chip keeps its cells from one command to the next within a test, so a write
    // can be read back by a later command. The fake refers to it by address.
    sim::eeprom wired{sim::config{.member = *chip::find("93c46"), .busyerase = 100, .busywrite = 100}};
    // writes runs on over all commands of one test and is not set back between them. stopat is
    // compared with it; -1 matches no count, so by default nothing is stopped.
    long writes = 0;
    long stopat = -1;
    // The roles are out of order on purpose of the check: CS on 2, SK on 0, DI on 3, DO on 1. The
    // fixture's cable must name the same offsets in the same order, or the chip would not answer.
    static constexpr const char* value = "gpio,cs=2,sk=0,di=3,do=1:/dev/gpiochip1";

    GpioChip() {
        board(sys);
        sys.cablechip = "/dev/gpiochip1";
        sys.cable = {2, 0, 3, 1};
        sys.chip = &wired;
        sys.logticks = false;
        // Compares the count before it is raised, so stopat = n raises the signal at write n
        // counted from 0. The hook sets the variable that a signal handler would set, and no real
        // signal is sent.
        sys.onwrite = [this] {
            if (writes++ == stopat) app::stopsignal = SIGINT;
        };
        ::setenv("EEPIO_CHIP", "93c46", 1);
    }
    ~GpioChip() override {
        ::unsetenv("EEPIO_CHIP");
        // The stop flag and the environment belong to the whole process, so what a test leaves in
        // them would reach the tests that run after it.
        app::stopsignal = 0;
    }

    struct outcome {
        int status;
        std::string err;
    };
    // Runs one whole command as main would. args is a copy of its own: argv points into its
    // strings, which must not move once the pointers are taken, so the program's name is inserted
    // first.
    outcome eepio(std::vector<std::string> args) {
        args.insert(args.begin(), "eepio");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Clears a stop left by an earlier command, which would otherwise end this one too.
        app::stopsignal = 0;
        testing::internal::CaptureStderr();
        // The opener is called by the command itself, so its errors come out as the command's own
        // status and message.
        int status = app::start(static_cast<int>(argv.size()), argv.data(), [&] { return test::openseam(value, sys); });
        return {status, testing::internal::GetCapturedStderr()};
    }

    // After every command: the lines released, CS and SK driven low first.
    void released() {
        // The chip has just four lines and the road uses all of them, so this covers the whole
        // chip.
        for (std::uint32_t k = 0; k < 4; ++k) EXPECT_FALSE(sys.gpiochips["/dev/gpiochip1"].lines[k].used) << k;
        EXPECT_FALSE(sys.level("/dev/gpiochip1", 2)) << "CS low";
        EXPECT_FALSE(sys.level("/dev/gpiochip1", 0)) << "SK low";
        // Asked of the simulated chip, not of the lines: it has seen CS fall, and the write enable
        // that a write or a load needs has been taken back.
        EXPECT_FALSE(wired.selected());
        EXPECT_FALSE(wired.enabled()) << "never left write-enabled";
        EXPECT_EQ(sys.held(), 0U);
    }

    // The image as a file holds it, low byte first: a word of 0x1234 becomes the bytes 34 12. The
    // command line and the messages give the high byte first.
    std::string image() const {
        std::string b;
        for (std::uint16_t w : wired.mem) {
            b += static_cast<char>(w & 0xFF);
            b += static_cast<char>(w >> 8);
        }
        return b;
    }
};

TEST_F(GpioChip, ReadWriteSaveAndLoadGiveTheRightCells) {
    // The arguments are decimal: 18 is 0x12 and 52 is 0x34, high byte first, which makes the word
    // 0x1234. Address 63 is the last of the chip's 64 words.
    outcome o = eepio({"w", "63", "18", "52"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "write:   63: 12 34\n");
    EXPECT_EQ(wired.mem[63], 0x1234);
    released();

    o = eepio({"r", "63"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "read:    63: 12 34\n");
    released();

    // A different word in each cell, and never two equal bytes in one: cell 1 holds 0x0101 ^
    // 0xA55A = 0xA45B. A cell skipped, read twice or with its bytes swapped therefore shows in the
    // saved file.
    for (std::size_t i = 0; i < wired.mem.size(); ++i) wired.mem[i] = static_cast<std::uint16_t>(0x0101U * i ^ 0xA55AU);
    const std::string saved = dir.path("saved.bin");
    o = eepio({"s", saved});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "saving to " + saved + "\n");
    EXPECT_EQ(test::readfile(saved), image());
    released();

    std::string load;
    // 128 bytes are the chip's 64 words. The step of 7 is odd, so no byte value repeats within
    // them even where the value wraps: i = 36 gives 255 and i = 37 gives 6.
    for (int i = 0; i < 128; ++i) load += static_cast<char>(i * 7 + 3);
    const std::string loaded = dir.path("load.bin");
    test::writefile(loaded, load);
    o = eepio({"l", loaded});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "loading from " + loaded + "\n");
    EXPECT_EQ(image(), load);
    released();

    // The names are taken from the chip table, so a part added there needs no change here.
    o = eepio({"--probe"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              "probe: road /dev/gpiochip1\n"
              "probe: DO reads high while the chip is deselected: the port's pull-up holds it\n"
              "probe: a chip answered after 6 address bits: a 93C46 in 16-bit organisation\n"
              "probe: --chip=93c46 names it, and so does any name printed on a 93C46: " +
                  chip::partnames(*chip::find("93c46")) + "\n");
    released();
}

TEST_F(GpioChip, AStopReleasesTheLinesAfterTheWholeWord) {
    const std::string saved = dir.path("saved.bin");
    // Write 2407, counted from 0, is inside the eleventh read, which covers writes 2400 to 2639.
    // The stop thus comes in the middle of a word.
    stopat = 240 * 10 + 7;
    outcome o = eepio({"s", saved});
    // The shell's convention for a command ended by a signal, 128 plus its number.
    EXPECT_EQ(o.status, 128 + SIGINT);
    EXPECT_EQ(o.err, "saving to " + saved + "\nstopped by SIGINT: the chip image was not saved to " + saved + "\n");
    EXPECT_FALSE(test::exists(saved));
    // A 93C46's read is 240 ticks: the eleventh runs to its end, then CS and
    // SK are driven low.
    EXPECT_EQ(sys.wire.size(), 11U * 240U + 1U);
    // The one write beyond the eleven words is the set that parks the lines. DI is masked out, as
    // it may keep its last level.
    EXPECT_EQ(sys.wire.back() & 0x03, 0);
    released();
}

TEST_F(GpioChip, AChipThatGoesAwayEndsTheCommandWithOneLine) {
    struct row {
        std::vector<std::string> args;
        unsigned long request;
        int after;
        std::string last;  // the line after the first
    };
    const std::string saved = dir.path("saved.bin");
    const std::string loaded = dir.path("load.bin");
    test::writefile(loaded, std::string(128, '\x11'));
    // The save fails on a get and the load on a set, so both failing calls are seen through a
    // whole command. In the load's message, 2 words written are words 0 and 1; the third, word 2,
    // was under way, and its state is not known.
    const std::vector<row> rows = {
        {{"s", saved}, GPIO_V2_LINE_GET_VALUES_IOCTL, 5000, "/dev/gpiochip1: cannot read DO: no such device"},
        {{"l", loaded},
         GPIO_V2_LINE_SET_VALUES_IOCTL,
         70000,
         "/dev/gpiochip1: cannot set CS, SK and DI: no such device; the load stopped with 2 of 64 words written from " +
             loaded +
             " (word 2 may also have been erased or written), and the chip may be left write-enabled: nothing more can "
             "be sent to it (load the image again once the"
             " port works)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        // Sets the cells and the record of the wire back, so that the ticks counted below belong
        // to this row's command alone.
        std::ranges::fill(wired.mem, 0xFFFF);
        sys.wire.clear();
        sys.failreq = r.request;
        sys.failafter = r.after;
        sys.failerr = ENODEV;
        outcome o = eepio(r.args);
        EXPECT_EQ(o.status, 2);
        // The first line is printed before the failure and stays; the failure adds exactly one
        // line after it, however much of the command was left.
        EXPECT_EQ(o.err, (r.args[0] == "s" ? "saving to " : "loading from ") + r.args[1] + "\n" + r.last + "\n");
        EXPECT_FALSE(test::exists(saved)) << "no image";
        // Not one write after the failure, not even the one that parks CS
        // and SK: the lines are only released.
        EXPECT_EQ(sys.wire.size(),
                  static_cast<std::size_t>(r.request == GPIO_V2_LINE_SET_VALUES_IOCTL ? r.after : r.after + 1));
        // released() is not used here: it expects CS and SK low and the chip write-protected,
        // which cannot be brought about once the device is gone. Giving the lines back still can.
        for (std::uint32_t k = 0; k < 4; ++k) EXPECT_FALSE(sys.gpiochips["/dev/gpiochip1"].lines[k].used);
        EXPECT_EQ(sys.held(), 0U);
        sys.failreq = 0;
    }
}

}  // namespace
