// Every road against a chip that keeps time: its erase and write cycles last
// 1.3 ms, as an M93C66's do, on a model clock that runs on through each
// round trip of a USB bridge, as a real part's cycle goes on while the
// answer is on its way. Behind round trips of 0.125 to 10 ms, w, l,
// --program and --erase give the same lines, exit status, cells and
// transcript as on the parallel port; the transcript's tick numbers are left
// out, since a cycle on a clock ends at another tick on each road. A new
// road is one more road and its place in compared[].

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bus/wire.h"
#include "roads/trace/trace.h"
#include "sim/eeprom.h"
#include "tests/support/clocked.h"
#include "tests/support/fakeos.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/usb.h"

namespace {

constexpr std::int64_t us = 1000, ms = 1000 * us;
constexpr std::int64_t cyclens = 1300 * us;

// A road to a chip of its own whose cycles last cyclens of a model clock.
struct rig {
    rig() = default;
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;
    virtual ~rig() = default;
    virtual std::unique_ptr<bus::seam> open() = 0;
    virtual sim::eeprom& chip() = 0;
    virtual std::int64_t now() const = 0;  // model time so far, in nanoseconds
};

// A road through the kernel: each tick a microsecond, no round trip.
struct kernelrig : rig {
    test::modelclock clock;
    sim::eeprom wired;
    test::fakeos os;
    std::string value;
    kernelrig(const sim::config& c, std::string v) : wired(test::ontime(c, clock, cyclens)), value(std::move(v)) {
        os.chip = &wired;
        os.clock = &clock;
        os.logticks = false;
    }
    std::unique_ptr<bus::seam> open() override { return test::openseam(value.c_str(), os); }
    sim::eeprom& chip() override { return wired; }
    std::int64_t now() const override { return clock.ns; }
};

// The four lines of an FT232R's CBUS gpiochip, wired to the chip.
struct gpiorig : kernelrig {
    explicit gpiorig(const sim::config& c) : kernelrig(c, "gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip1") {
        os.gpiochips = {{"/dev/gpiochip1", {"gpiochip1", "ftdi-cbus", {{}, {}, {}, {}}, 0}}};
        os.cablechip = "/dev/gpiochip1";
        os.cable = {0, 1, 2, 3};
    }
};

// A bridge on the bus, each of its round trips trip long.
template <class B>
struct usbrig : rig {
    test::machine<B> m;
    usbrig(const sim::config& c, std::int64_t trip) : m(c, cyclens, trip) {
        if constexpr (std::is_same_v<B, test::fakech341a>) m.bus = {test::ch341aat(1, 4)};
        else m.bus = {test::usbat(1, 5, 0x0403, 0x6001, 0x0600)};
    }
    std::unique_ptr<bus::seam> open() override {
        return test::openseam(std::is_same_v<B, test::fakech341a> ? "ch341a" : "ftdi", m);
    }
    sim::eeprom& chip() override { return m.chip; }
    std::int64_t now() const override { return m.clock.ns; }
};

// The trace around the CH341A.
struct tracerig : usbrig<test::fakech341a> {
    test::tempdir dir;
    using usbrig::usbrig;
    std::unique_ptr<bus::seam> open() override { return roads::trace(usbrig::open(), dir.path("t.vcd").c_str()); }
};

struct road {
    const char* name;
    bool roundtrips;  // it pays a round trip per run
    std::function<std::unique_ptr<rig>(const sim::config&, std::int64_t trip)> make;
};

// The parallel port, and the roads held to it.
const road ppdev{"ppdev", false,
                 [](const sim::config& c, std::int64_t) { return std::make_unique<kernelrig>(c, "/dev/parport0"); }};
const road direct{"direct", false,
                  [](const sim::config& c, std::int64_t) { return std::make_unique<kernelrig>(c, "direct"); }};
const road gpio{"gpio", false, [](const sim::config& c, std::int64_t) { return std::make_unique<gpiorig>(c); }};
const road ch341a{"ch341a", true, [](const sim::config& c, std::int64_t trip) {
                      return std::make_unique<usbrig<test::fakech341a>>(c, trip);
                  }};
const road ftdi{"ftdi", true, [](const sim::config& c, std::int64_t trip) {
                    return std::make_unique<usbrig<test::fakeftdi>>(c, trip);
                }};
const road traced{"trace_ch341a", true,
                  [](const sim::config& c, std::int64_t trip) { return std::make_unique<tracerig>(c, trip); }};
const road* const compared[] = {&direct, &gpio, &ch341a, &ftdi, &traced};

const std::int64_t trips[] = {125 * us, 1 * ms, 5 * ms, 10 * ms};

// What the chip holds before a command, and the image the commands that
// take one are given: every other cell of it as the chip holds it.
std::uint16_t before(int i) { return static_cast<std::uint16_t>(i * 0x0101 + 1); }
std::uint16_t image(int i) { return i % 2 ? before(i) : static_cast<std::uint16_t>(i * 0x3B5 + 0x11); }

struct command {
    const char* name;
    std::vector<std::string> args;           // IN stands for the image's path
    bool blank;                              // the chip starts erased, else it holds before()
    std::int32_t stuck;                      // a worn-out cell, -1 for none
    int status;                              // what the parallel port gives
    std::function<std::uint16_t(int)> cell;  // what cell i holds after it
};

std::uint16_t wrote200(int i) { return static_cast<std::uint16_t>(i == 200 ? 0x1852 : 0xFFFF); }
std::uint16_t erased(int) { return 0xFFFF; }
std::uint16_t wornsix(int i) { return i == 6 ? before(6) : image(i); }

const command commands[] = {
    {"w", {"w", "200", "0x18", "0x52"}, true, -1, 0, wrote200},
    {"l", {"l", "IN"}, false, -1, 0, image},
    {"program", {"--program", "IN"}, false, -1, 0, image},
    {"erase", {"--erase"}, false, -1, 0, erased},
    // Cell 6 does not take: it is erased and written again, then the whole
    // chip is read once more.
    {"program_worn", {"--program", "IN"}, false, 6, 2, wornsix},
};

// What a command did on a road.
struct done {
    test::outcome out;
    std::vector<std::uint16_t> cells;
    std::string transcript;  // without tick numbers
    std::string backup;      // the backup's bytes
};

done run(const road& rd, std::int64_t trip, const command& c, const test::tempdir& dir) {
    const auto r = rd.make(sim::config{.logging = true, .stuck = c.stuck}, trip);
    sim::eeprom& chip = r->chip();
    if (!c.blank)
        for (int i = 0; i < static_cast<int>(chip.mem.size()); ++i) chip.mem[static_cast<std::size_t>(i)] = before(i);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "IN") a = dir.path("in.bin");
    }
    std::string name;
    done d;
    d.out = test::start(args, [&] {
        auto s = r->open();
        name = s->name();
        return s;
    });
    // The road's name as the parallel port's, so that the lines compare.
    for (std::size_t at; !name.empty() && (at = d.out.err.find(name)) != std::string::npos;)
        d.out.err.replace(at, name.size(), "ROAD");
    d.cells = chip.mem;
    d.transcript = test::untimed(chip.log());
    if (!d.out.backup.empty()) d.backup = test::readfile(d.out.backup);
    return d;
}

struct cell {
    const road* rd;
    std::int64_t trip;  // 0: a road with no round trip
    const command* c;
};

std::vector<cell> table() {
    std::vector<cell> t;
    for (const road* rd : compared) {
        for (const command& c : commands) {
            if (!rd->roundtrips) t.push_back({rd, 0, &c});
            else
                for (std::int64_t trip : trips) t.push_back({rd, trip, &c});
        }
    }
    return t;
}

std::string named(const testing::TestParamInfo<cell>& p) {
    std::string trip;
    if (p.param.trip >= ms) trip = "_" + std::to_string(p.param.trip / ms) + "ms";
    else if (p.param.trip > 0) trip = "_" + std::to_string(p.param.trip / us) + "us";
    return std::string(p.param.rd->name) + trip + "_" + p.param.c->name;
}

std::vector<std::string> linesof(const std::string& text) {
    std::vector<std::string> v;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        v.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

// Where transcript a first differs from b, with the line before; empty when
// they are the same. (A whole transcript of l is some 1500 lines.)
std::string firstdiff(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = linesof(a), y = linesof(b);
    std::size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    if (i == x.size() && i == y.size()) return {};
    const auto at = [](const std::vector<std::string>& v, std::size_t k) { return k < v.size() ? v[k] : "(end)"; };
    return "line " + std::to_string(i + 1) + (i ? " after \"" + x[i - 1] + "\"" : "") + ": \"" + at(x, i) +
           "\" against \"" + at(y, i) + "\"";
}

struct ChipClock : testing::TestWithParam<cell> {
    test::tempdir dir;
    ChipClock() {
        std::string bytes;
        for (int i = 0; i < 256; ++i) {
            bytes += static_cast<char>(image(i) & 0xFF);
            bytes += static_cast<char>(image(i) >> 8);
        }
        test::writefile(dir.path("in.bin"), bytes);
    }
};

TEST_P(ChipClock, EachRoadGivesWhatTheParallelPortGives) {
    const cell& k = GetParam();
    const done port = run(ppdev, 0, *k.c, dir);
    // What the port gives is what the command is for.
    EXPECT_EQ(port.out.status, k.c->status) << port.out.err;
    std::vector<std::uint16_t> want(256);
    for (int i = 0; i < 256; ++i) want[static_cast<std::size_t>(i)] = k.c->cell(i);
    EXPECT_EQ(port.cells, want);

    const done got = run(*k.rd, k.trip, *k.c, dir);
    EXPECT_EQ(got.out.status, port.out.status);
    EXPECT_EQ(got.out.err, port.out.err);
    EXPECT_EQ(got.cells, port.cells);
    EXPECT_EQ(firstdiff(got.transcript, port.transcript), "") << "the chip's transcript";
    EXPECT_EQ(got.backup, port.backup);
}

INSTANTIATE_TEST_SUITE_P(Roads, ChipClock, testing::ValuesIn(table()), named);

// The wait's limit on every road is a time on the machine's clock, for a
// chip that never shows ready: counted in polls it would last 180 ms on a
// port (180000 ticks of a microsecond), 300 runs of 100 polls on a CH341A
// (600 us of ticks and a round trip each) and 600 runs of 50 on an FTDI
// board (301 ticks of 2 us and a round trip each): 3.2 s and 6.4 s behind
// round trips of 10 ms.
TEST(WaitLimit, LastsItsTimeOnEveryRoadWhateverARoundTripCosts) {
    struct row {
        const road* rd;
        std::int64_t trip;
        std::int64_t batch;  // the ticks of one run of polls
    };
    std::vector<row> rows = {{&ppdev, 0, 6 * us}, {&direct, 0, 6 * us}, {&gpio, 0, 6 * us}};
    for (std::int64_t trip : trips) {
        rows.push_back({&ch341a, trip, 600 * us});
        rows.push_back({&traced, trip, 600 * us});
        rows.push_back({&ftdi, trip, 301 * 2 * us});
    }
    for (const row& r : rows) {
        const auto rg = r.rd->make(sim::config{.wire = sim::wiring::dolow}, r.trip);
        const auto seam = rg->open();
        const std::int64_t start = rg->now();
        bus::op o{*seam};
        const bus::waited w = bus::waitready(o);
        EXPECT_FALSE(w.ready);
        // The limit, then the one batch begun once it was out.
        EXPECT_GE(rg->now() - start, bus::waitns) << r.rd->name << " behind " << r.trip << " ns";
        EXPECT_LE(rg->now() - start, bus::waitns + 2 * (r.batch + r.trip)) << r.rd->name << " behind " << r.trip;
    }
}

}  // namespace
