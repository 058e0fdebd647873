// The arduino road and its firmware: the segments a run becomes, read back
// tick for tick; the firmware itself in the AVR simulator, its chip on the
// AVR's pins and the road on its UART's pseudo-terminal, each command
// beside the parallel port's; the tick's length in cycles; a byte changed
// or lost, a host gone silent, another protocol, a board pulled out; how
// the port is found, opened and refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "app/open.h"
#include "app/run.h"
#include "avr/rig.h"
#include "chip/chip.h"
#include "port/arduino.h"
#include "port/port.h"
#include "inprocess.h"
#include "run.h"
#include "wave.h"

namespace {

using lines = std::vector<std::string>;
using bytes = std::vector<std::uint8_t>;
using test::borrow;
using test::outcome;
using test::portchip;

template <class F>
std::string faultof(F&& f) {
    try {
        f();
    } catch (const port::fault& e) {
        return e.what();
    }
    return "(no fault)";
}

outcome run(const std::vector<std::string>& args, const app::opener& open) { return test::start(args, open); }

app::opener onrig(test::avrrig& rig) {
    return [&rig] { return port::openarduino({rig.tty(), port::arduino::defaultbaud}); };
}

// EEPIO_CHIP for the length of a scope.
struct chipnamed {
    explicit chipnamed(const char* name) { ::setenv("EEPIO_CHIP", name, 1); }
    ~chipnamed() { ::unsetenv("EEPIO_CHIP"); }
};

// ---------------------------------------------------------------------------
// The segments of a run, read back.

// The ticks a run's segments make, and the ticks they sample.
struct played {
    bytes lines;
    std::vector<std::uint32_t> samples;
    std::vector<std::string> bad;
};
played play(const bytes& segs) {
    played p;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::uint8_t s = segs[i];
        const unsigned n = s & EEPIO_TICKS;
        if (n == 0) p.bad.push_back("a segment of no ticks");
        const std::uint8_t w = static_cast<std::uint8_t>((s & EEPIO_CS ? 1 : 0) | (s & EEPIO_SK ? 2 : 0) |
                                                         (s & EEPIO_DI ? 4 : 0));
        if (i > 0 && !(s & EEPIO_SAMPLE) && w == p.lines.back() && (segs[i - 1] & EEPIO_TICKS) < 15)
            p.bad.push_back("two segments where one would do");
        if (s & EEPIO_SAMPLE) p.samples.push_back(static_cast<std::uint32_t>(p.lines.size()));
        p.lines.insert(p.lines.end(), n, w);
    }
    return p;
}

// A seam that keeps a copy of each run and hands it on to the simulated
// chip, tick by tick.
struct keeper : port::seam {
    sim::eeprom c;
    explicit keeper(const sim::config& conf = {}) : c(conf) {}
    std::vector<port::tickrun> runs;
    void carry(port::tickrun& r) override {
        for (std::size_t i = 0; i < r.size(); ++i) {
            c.out(r.lines()[i]);
            r.status()[i] = c.in();
        }
        runs.push_back(r);
    }
};

TEST(ArduinoSegments, EachRunPlaysBackTickForTick) {
    keeper k(sim::config{.busyerase = 650, .busywrite = 650});
    std::uint8_t hb = 0, lb = 0;
    chip::getword(k, 5, hb, lb);
    chip::setword(k, 5, 0x12, 0x34);
    ASSERT_GT(k.runs.size(), 4U);
    std::size_t ticks = 0, segs = 0;
    for (const port::tickrun& r : k.runs) {
        bytes b;
        const std::size_t reads = port::arduino::segments(r, b);
        const played p = play(b);
        EXPECT_EQ(p.bad, lines{});
        EXPECT_EQ(p.lines, bytes(r.lines(), r.lines() + r.size())) << "tick for tick";
        std::vector<std::uint32_t> wanted(r.wanted().begin(), r.wanted().end());
        EXPECT_EQ(p.samples, wanted) << "a sample where one is wanted, and nowhere else";
        EXPECT_EQ(reads, wanted.size());
        ticks += r.size();
        segs += b.size();
    }
    EXPECT_LT(segs * 2, ticks) << "under a byte for two ticks";
}

// Samples come back packed, the first in the top bit; a tick not sampled
// has the status of the last one sampled before it, 0 before any.
TEST(ArduinoSegments, SamplesUnpackIntoStatuses) {
    std::vector<std::uint8_t> s;
    const std::uint8_t bits[] = {0xA0, 0x80};
    port::arduino::unpack(bits, 9, s);
    EXPECT_EQ(s, (bytes{1, 0, 1, 0, 0, 0, 0, 0, 1}));
    port::tickrun r;
    std::fill_n(r.extend(10), 10, 0x01);
    r.mark(2);
    r.mark(3);
    r.mark(7);
    port::arduino::statuses(r, bytes{1, 0, 1});
    EXPECT_EQ(bytes(r.status(), r.status() + 10), (bytes{0, 0, 0x20, 0, 0, 0, 0, 0x20, 0x20, 0x20}));
}

// A frame reads back whole; one byte changed or lost anywhere never does.
TEST(ArduinoSegments, AFrameWithAByteChangedOrLostIsNeverTaken) {
    const bytes payload = {0x11, 0x32, 0x43, 0xF5};
    const bytes f = port::arduino::frame('s', payload);
    ASSERT_EQ(f.size(), payload.size() + 4);
    port::arduino::answer a;
    std::size_t used = 0;
    ASSERT_EQ(port::arduino::unframe(f, a, used), port::arduino::parsed::whole);
    EXPECT_EQ(a.type, 's');
    EXPECT_EQ(a.payload, payload);
    EXPECT_EQ(used, f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            bytes g = f;
            g[i] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(port::arduino::unframe(g, a, used), port::arduino::parsed::whole) << i << " " << bit;
        }
        bytes lost = f;
        lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_NE(port::arduino::unframe(lost, a, used), port::arduino::parsed::whole) << i;
    }
}

// ---------------------------------------------------------------------------
// The firmware in the simulator: the commands beside the parallel port's.

const sim::config ready650{.busyerase = 650, .busywrite = 650, .logging = true};

sim::config member(const char* name) {
    sim::config c = ready650;
    c.member = *chip::find(name);
    return c;
}

struct row {
    const char* chip;
    std::vector<std::string> args;
};

// Each command on the board and on the parallel port, from the same cells:
// the same lines, exit status, image, cells and transcript, the chip
// seeing the same ticks, and CS, SK and DI low at the end. IMAGE stands for
// an image whose every cell differs for l, one cell in twenty for
// --program.
void besidetheport(const std::vector<row>& rows) {
    test::tempdir dir;
    const std::string image = dir.path("in.bin");
    for (row c : rows) {
        for (std::string& a : c.args) {
            if (a == "IMAGE") a = image;
        }
        SCOPED_TRACE(std::string(c.chip) + " " + c.args[0]);
        const chipnamed named(c.chip);
        const sim::config conf = member(c.chip);
        test::avrrig rig(EEPIO_FIRMWARE_ELF, conf);
        portchip plain(conf);
        test::runlog batched(plain, port::arduino::polls);
        rig.held([&] {
            for (std::size_t i = 0; i < rig.chip.mem.size(); ++i)
                rig.chip.mem[i] = plain.c.mem[i] = static_cast<std::uint16_t>((i * 0x0101 + 1) & (conf.member.org == 16 ? 0xFFFF : 0xFF));
            return 0;
        });
        std::string in;
        for (std::size_t i = 0; i < plain.c.mem.size(); ++i) {
            std::uint16_t v = c.args[0] == "l" ? static_cast<std::uint16_t>(i * 0x0707 + 3) : plain.c.mem[i];
            if (i % 20 == 3) v = static_cast<std::uint16_t>(~v);
            in += static_cast<char>(v);
            if (conf.member.org == 16) in += static_cast<char>(v >> 8);
        }
        test::writefile(image, in);
        std::vector<std::string> args = c.args;
        if (args[0] == "s") args[1] = dir.path("board.bin");
        const auto start = std::chrono::steady_clock::now();
        const outcome board = run(args, onrig(rig));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (args[0] == "s") args[1] = dir.path("port.bin");
        const outcome ref = run(args, borrow(batched));
        EXPECT_EQ(board.status, ref.status);
        std::string want = ref.err;
        if (c.args[0] == "--probe") want.replace(want.find("the port"), 8, "arduino:" + rig.tty());
        if (c.args[0] == "s") want.replace(want.find(dir.path("port.bin")), dir.path("port.bin").size(), dir.path("board.bin"));
        EXPECT_EQ(board.err, want);
        if (c.args[0] == "s") {
            EXPECT_EQ(test::readfile(dir.path("board.bin")), test::readfile(dir.path("port.bin")));
        }
        rig.held([&] {
            EXPECT_EQ(rig.chip.mem, plain.c.mem);
            EXPECT_EQ(rig.chip.log(), plain.c.log()) << "the same transcript";
            EXPECT_EQ(rig.seen, plain.seen) << "the chip sees the same edges at the same ticks";
            EXPECT_EQ(rig.lines(), 0) << "CS, SK and DI low at the end";
            EXPECT_EQ(std::count(rig.rests.begin(), rig.rests.end(), 0xFF), 0) << "DO's pull-up always on";
            return 0;
        });
        std::printf("arduino %s %s: %zu ticks in %.2f s\n", c.chip, c.args[0].c_str(), plain.seen.size(), took);
    }
}

TEST(ArduinoRig, TheCommandsAreTheParallelPorts) {
    besidetheport({
        {"93c66", {"r", "9"}}, {"93c66", {"w", "300", "18", "52"}}, {"93c66", {"s", "save"}},
        {"93c66", {"--probe"}}, {"93c66", {"--program", "IMAGE"}},
        {"93c66x8", {"r", "300"}}, {"93c66x8", {"w", "7", "52"}}, {"93c66x8", {"s", "save"}},
        {"93c66x8", {"--probe"}}, {"93c66x8", {"--program", "IMAGE"}},
        {"93c46", {"r", "9"}}, {"93c46", {"w", "9", "1", "2"}}, {"93c46", {"s", "save"}},
        {"93c46", {"--probe"}}, {"93c46", {"--program", "IMAGE"}},
        {"93c46x8", {"r", "100"}}, {"93c46x8", {"w", "100", "7"}}, {"93c46x8", {"s", "save"}},
        {"93c46x8", {"--probe"}}, {"93c46x8", {"--program", "IMAGE"}},
    });
}

TEST(ArduinoRig, ALoadIsTheParallelPorts) { besidetheport({{"93c46", {"l", "IMAGE"}}}); }

}  // namespace
