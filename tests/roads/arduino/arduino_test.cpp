// The arduino road and its firmware: the segments a run becomes, read back
// tick for tick; the firmware itself in the AVR simulator, its chip on the
// AVR's pins and the road on its UART's pseudo-terminal, each command
// beside the parallel port's; the tick's length in cycles; a byte changed
// or lost, a host gone silent, another protocol, a board pulled out; how
// the port is found, opened and refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "app/open.h"
#include "app/start.h"
#include "app/stop.h"
#include "bus/wire.h"
#include "chip/chip.h"
#include "roads/arduino/arduino.h"
#include "roads/roads.h"
#include "roads/trace/trace.h"
#include "tests/avr/rig.h"
#include "tests/support/board.h"
#include "tests/support/clocked.h"
#include "tests/support/fakeos.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/wave.h"

namespace {

using lines = std::vector<std::string>;
using bytes = std::vector<std::uint8_t>;
using test::borrow;
using test::outcome;
using test::portchip;

using test::faultof;

outcome run(const std::vector<std::string>& args, const app::opener& open) { return test::start(args, open); }

app::opener onrig(test::avrrig& rig) {
    return [&rig] {
        return roads::openarduino({rig.tty(), roads::arduino::defaultbaud}, roads::itself(), roads::realserial());
    };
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
        const std::uint8_t w =
            static_cast<std::uint8_t>((s & EEPIO_CS ? 1 : 0) | (s & EEPIO_SK ? 2 : 0) | (s & EEPIO_DI ? 4 : 0));
        if (i > 0 && !(s & EEPIO_SAMPLE) && w == p.lines.back() && (segs[i - 1] & EEPIO_TICKS) < 15)
            p.bad.push_back("two segments where one would do");
        if (s & EEPIO_SAMPLE) p.samples.push_back(static_cast<std::uint32_t>(p.lines.size()));
        p.lines.insert(p.lines.end(), n, w);
    }
    return p;
}

// A seam that keeps a copy of each run and hands it on to the simulated
// chip, tick by tick.
struct keeper : bus::seam {
    sim::eeprom c;
    explicit keeper(const sim::config& conf = {}) : c(conf) {}
    std::vector<bus::tickrun> runs;
    void carry(bus::tickrun& r) override {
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
    for (const bus::tickrun& r : k.runs) {
        bytes b;
        const std::size_t reads = roads::arduino::segments(r, b);
        const played p = play(b);
        EXPECT_EQ(p.bad, lines{});
        EXPECT_EQ(p.lines, bytes(r.lines(), r.lines() + r.size())) << "tick for tick";
        std::vector<std::uint32_t> wanted(r.sampled().begin(), r.sampled().end());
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
    roads::arduino::unpack(bits, 9, s);
    EXPECT_EQ(s, (bytes{1, 0, 1, 0, 0, 0, 0, 0, 1}));
    bus::tickrun r;
    std::fill_n(r.extend(10), 10, 0x01);
    r.mark(2);
    r.mark(3);
    r.mark(7);
    roads::arduino::statuses(r, bytes{1, 0, 1});
    EXPECT_EQ(bytes(r.status(), r.status() + 10), (bytes{0, 0, 0x20, 0, 0, 0, 0, 0x20, 0x20, 0x20}));
}

// A frame reads back whole; one byte changed or lost anywhere never does.
TEST(ArduinoSegments, AFrameWithAByteChangedOrLostIsNeverTaken) {
    const bytes payload = {0x11, 0x32, 0x43, 0xF5};
    const bytes f = roads::arduino::frame('s', payload);
    ASSERT_EQ(f.size(), payload.size() + 4);
    roads::arduino::answer a;
    std::size_t used = 0;
    ASSERT_EQ(roads::arduino::unframe(f, a, used), roads::arduino::parsed::whole);
    EXPECT_EQ(a.type, 's');
    EXPECT_EQ(a.payload, payload);
    EXPECT_EQ(used, f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            bytes g = f;
            g[i] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(roads::arduino::unframe(g, a, used), roads::arduino::parsed::whole) << i << " " << bit;
        }
        bytes lost = f;
        lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_NE(roads::arduino::unframe(lost, a, used), roads::arduino::parsed::whole) << i;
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

struct commandrow {
    const char* chip;
    std::vector<std::string> args;
};

// The chip's clock on the board, and the USB serial chip between the host
// and the board: none by default (the cycle in ticks, the bytes passed on at
// once).
struct timing {
    std::int64_t cyclens = 0;
    test::usbserial serial{};
};

// Each command on the board and on the parallel port, from the same cells:
// the same lines, exit status, image, cells and transcript, the chip
// seeing the same ticks, and CS, SK and DI low at the end. IMAGE stands for
// an image whose every cell differs for l, one cell in twenty for
// --program. With the chip on the board's clock (t.cyclens), its ticks are
// its own: the transcript is compared without them.
void besidetheport(const std::vector<commandrow>& rows, const timing& t = {}) {
    test::tempdir dir;
    const std::string image = dir.path("in.bin");
    for (commandrow c : rows) {
        for (std::string& a : c.args) {
            if (a == "IMAGE") a = image;
        }
        SCOPED_TRACE(std::string(c.chip) + " " + c.args[0]);
        const chipnamed named(c.chip);
        const sim::config conf = member(c.chip);
        sim::config onboard = conf;
        onboard.cyclens = t.cyclens;
        test::avrrig rig(EEPIO_FIRMWARE_ELF, onboard);
        rig.held([&] { return rig.serial = t.serial; });
        portchip plain(conf);
        test::runlog batched(plain, roads::arduino::polls);
        rig.held([&] {
            for (std::size_t i = 0; i < rig.chip.mem.size(); ++i)
                rig.chip.mem[i] = plain.c.mem[i] =
                    static_cast<std::uint16_t>((i * 0x0101 + 1) & (conf.member.org == 16 ? 0xFFFF : 0xFF));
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
        const outcome board = run(args, onrig(rig));
        if (args[0] == "s") args[1] = dir.path("port.bin");
        const outcome ref = run(args, borrow(batched));
        EXPECT_EQ(board.status, ref.status);
        std::string want = ref.err;
        if (c.args[0] == "--probe") want.replace(want.find("the port"), 8, "arduino:" + rig.tty());
        if (c.args[0] == "s")
            want.replace(want.find(dir.path("port.bin")), dir.path("port.bin").size(), dir.path("board.bin"));
        EXPECT_EQ(board.err, want);
        if (c.args[0] == "s") {
            EXPECT_EQ(test::readfile(dir.path("board.bin")), test::readfile(dir.path("port.bin")));
        }
        rig.held([&] {
            EXPECT_EQ(rig.chip.mem, plain.c.mem);
            if (t.cyclens > 0) {
                EXPECT_EQ(test::untimed(rig.chip.log()), test::untimed(plain.c.log())) << "the same transcript";
                EXPECT_FALSE(rig.chip.busy()) << "every cycle over";
            } else {
                EXPECT_EQ(rig.chip.log(), plain.c.log()) << "the same transcript";
                EXPECT_EQ(rig.seen, plain.seen) << "the chip sees the same edges at the same ticks";
            }
            EXPECT_EQ(rig.lines(), 0) << "CS, SK and DI low at the end";
            EXPECT_EQ(std::count(rig.rests.begin(), rig.rests.end(), 0xFF), 0) << "DO's pull-up always on";
            return 0;
        });
    }
}

TEST(ArduinoRig, TheCommandsAreTheParallelPorts) {
    besidetheport({
        {"93c66", {"r", "9"}},
        {"93c66", {"w", "44", "18", "52"}},
        {"93c66", {"s", "save"}},
        {"93c66", {"--probe"}},
        {"93c66", {"--program", "IMAGE"}},
        {"93c66x8", {"r", "300"}},
        {"93c66x8", {"w", "7", "52"}},
        {"93c66x8", {"s", "save"}},
        {"93c66x8", {"--probe"}},
        {"93c66x8", {"--program", "IMAGE"}},
        {"93c46", {"r", "9"}},
        {"93c46", {"w", "9", "1", "2"}},
        {"93c46", {"s", "save"}},
        {"93c46", {"--probe"}},
        {"93c46", {"--program", "IMAGE"}},
        {"93c46", {"--verify", "IMAGE"}},
        {"93c46", {"--erase"}},
        {"93c46x8", {"r", "100"}},
        {"93c46x8", {"w", "100", "7"}},
        {"93c46x8", {"s", "save"}},
        {"93c46x8", {"--probe"}},
        {"93c46x8", {"--program", "IMAGE"}},
    });
}

TEST(ArduinoRig, ALoadIsTheParallelPorts) { besidetheport({{"93c46", {"l", "IMAGE"}}}); }

// A chip that keeps time: its cycles last 1.3 ms of the board's clock,
// behind a USB serial chip that holds each answer for a round trip of
// 0.125 to 10 ms and feeds the host's bytes to the UART 15 us apart, and
// behind an Uno's own. The first poll goes out in the instruction's own
// run, so each cycle is seen to start and end however long the round
// trip: w, --program, --erase and l are the parallel port's.
TEST(ArduinoRig, ACycleOnTheChipsClockBehindRoundTripsIsTheParallelPorts) {
    constexpr std::int64_t cycle = 1'300'000, feed = 15'000;
    const std::vector<commandrow> rows = {
        {"93c46", {"w", "9", "1", "2"}},
        {"93c46", {"--program", "IMAGE"}},
        {"93c46", {"--erase"}},
    };
    for (const std::int64_t trip : {125'000, 1'000'000, 5'000'000, 10'000'000}) {
        SCOPED_TRACE("a round trip of " + std::to_string(trip) + " ns");
        besidetheport(rows, {cycle, {trip, false, 0, feed}});
    }
    SCOPED_TRACE("an Uno R3's ATmega16U2");
    besidetheport(rows, {cycle, test::uno});
}

// A whole load so, behind the longest round trip, and behind an Uno's.
TEST(ArduinoRig, ALoadOnTheChipsClockBehindRoundTripsIsTheParallelPorts) {
    constexpr std::int64_t cycle = 1'300'000, feed = 15'000;
    besidetheport({{"93c46", {"l", "IMAGE"}}}, {cycle, {10'000'000, false, 0, feed}});
    besidetheport({{"93c46", {"l", "IMAGE"}}}, {cycle, test::uno});
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The firmware's own frames, spoken by hand on the rig's port.

struct talker {
    roads::serialcalls& io = roads::realserial();
    int fd = -1;
    explicit talker(const std::string& tty) {
        fd = io.open(tty);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(io.configure(fd, roads::arduino::defaultbaud), 0);
    }
    ~talker() { io.close(fd); }
    void send(const bytes& b) { EXPECT_EQ(io.write(fd, b.data(), b.size(), 1000), 0); }
    // The next answer, within ms.
    std::optional<roads::arduino::answer> answer(int ms = 2000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            roads::arduino::answer a;
            std::size_t used = 0;
            if (roads::arduino::unframe(inbox, a, used) == roads::arduino::parsed::whole) {
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(used));
                return a;
            }
            std::uint8_t b[256];
            const long k = io.read(fd, b, sizeof b, 10);
            if (k < 0) break;
            inbox.insert(inbox.end(), b, b + k);
        }
        return std::nullopt;
    }
    bool hello() {
        send(roads::arduino::frame(EEPIO_HELLO, bytes{7}));
        const auto a = answer();
        return a && a->type == EEPIO_HELLOED && a->payload.size() > 5 && a->payload[0] == EEPIO_PROTOCOL &&
               a->payload[4] == 7;
    }
    bytes inbox;
};

constexpr std::uint8_t cs = EEPIO_CS, sk = EEPIO_SK, di = EEPIO_DI, sample = EEPIO_SAMPLE;

// A run frame of the session talker::hello begins.
bytes runframe(const bytes& segs, std::uint8_t session = 7) {
    bytes p = {session};
    p.insert(p.end(), segs.begin(), segs.end());
    return roads::arduino::frame(EEPIO_RUN, p);
}

// A tick is 32 cycles from one drive of the pins to the next, whatever its
// segment holds: every length from 1 to 15 ticks, with a sample and
// without, every set of lines; and in the runs of whole commands, every
// tick but the first of each run frame (which follows the last tick of
// the frame before it, held while the next frame comes).
TEST(ArduinoRig, ATickIsThirtyTwoCycles) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    rig.held([&] { return rig.cycles = true; });
    {
        talker t(rig.tty());
        ASSERT_TRUE(t.hello());
        bytes segs;
        for (unsigned n = 1; n <= 15; ++n) {
            segs.push_back(static_cast<std::uint8_t>(n | (n & 1 ? sample : 0) | (n & 2 ? cs : 0) | (n & 4 ? sk : 0) |
                                                     (n & 8 ? di : 0)));
        }
        segs.push_back(1);  // all low again
        t.send(runframe(segs));
        const auto a = t.answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, EEPIO_SAMPLES);
        EXPECT_EQ(a->payload.size(), 1U) << "8 samples";
        rig.held([&] {
            EXPECT_EQ(rig.seen.size(), 121U);
            for (std::size_t i = 1; i < rig.at.size(); ++i) EXPECT_EQ(rig.at[i] - rig.at[i - 1], 32U) << i;
            return 0;
        });
    }
    test::tempdir dir;
    rig.held([&] {
        rig.seen.clear();
        rig.at.clear();
        rig.starts.clear();
        return 0;
    });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"s", dir.path("x.bin")}, {"w", "5", "1", "2"}}) {
        ASSERT_EQ(run(args, onrig(rig)).status, 0);
    }
    rig.held([&] {
        ASSERT_GT(rig.starts.size(), 20U);
        ASSERT_EQ(rig.seen.size(), rig.at.size());
        std::size_t next = 0, exact = 0;
        for (std::size_t i = 0; i < rig.at.size(); ++i) {
            if (next < rig.starts.size() && rig.starts[next] == i) {
                ++next;
                if (i) {
                    EXPECT_GT(rig.at[i] - rig.at[i - 1], 32U * 20) << "a frame's bytes come between";
                }
                continue;
            }
            exact += rig.at[i] - rig.at[i - 1] == 32;
        }
        EXPECT_EQ(exact, rig.at.size() - rig.starts.size()) << "every tick in a frame 32 cycles";
    });
}

// A frame with a byte changed, one with a byte lost, one of a type the
// firmware does not know, a run before any hello: each answered with its
// error, not one tick played, the lines low, and no run taken until the
// next hello.
TEST(ArduinoRig, AFrameNotUnderstoodIsAnsweredWithAnErrorAndNotPlayed) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    talker t(rig.tty());
    const bytes segs = {cs | 3, cs | sk | 3, cs | sk | sample | 2};
    const bytes good = runframe(segs);
    bytes changed = good, lost = good;
    changed[4] ^= 0x40;
    lost.erase(lost.begin() + 4);
    struct row {
        const char* name;
        bytes frame;
        bool greeted;
        std::uint8_t error, type;
    };
    const row rows[] = {
        {"a run before the hello", good, false, EEPIO_ESESSION, EEPIO_RUN},
        {"a byte changed", changed, true, EEPIO_ECHECK, EEPIO_RUN},
        {"a byte lost", lost, true, EEPIO_EINCOMPLETE, EEPIO_RUN},
        {"a type not known", roads::arduino::frame('Q', {}), true, EEPIO_ETYPE, 'Q'},
        {"a segment of no ticks", runframe(bytes{cs | 3, cs}), true, EEPIO_ESEGMENT, EEPIO_RUN},
        {"no segment", runframe(bytes{}), true, EEPIO_ESEGMENT, EEPIO_RUN},
        {"a run of another hello's", runframe(segs, 8), true, EEPIO_ESESSION, EEPIO_RUN},
        {"a hello too long", roads::arduino::frame(EEPIO_HELLO, bytes{1, 2}), true, EEPIO_ELENGTH, EEPIO_HELLO},
        {"a run longer than the board holds", runframe(bytes(EEPIO_MOSTSEGMENTS + 1, cs | 1)), true, EEPIO_ELENGTH,
         EEPIO_RUN},
        {"a length of 65535", bytes{EEPIO_RUN, 0xFF, 0xFF, 7, cs | 1}, true, EEPIO_ELENGTH, EEPIO_RUN},
        {"a run without its session", roads::arduino::frame(EEPIO_RUN, {}), true, EEPIO_ESESSION, EEPIO_RUN},
        {"a rest with a payload", roads::arduino::frame(EEPIO_REST, bytes{0}), true, EEPIO_ELENGTH, EEPIO_REST},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.greeted) {
            ASSERT_TRUE(t.hello());
            // A line left high, so that the refusal's drop shows.
            t.send(runframe(bytes{cs | sk | 1}));
            ASSERT_TRUE(t.answer());
        }
        const std::size_t before = rig.held([&] { return rig.seen.size(); });
        t.send(r.frame);
        const auto a = t.answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, EEPIO_ERROR);
        EXPECT_EQ(a->payload, (bytes{r.error, r.type}));
        rig.held([&] {
            EXPECT_EQ(rig.seen.size(), before) << "not one tick";
            EXPECT_EQ(rig.lines(), 0);
            return 0;
        });
        rig.wait(EEPIO_GAPMS + 20);
        t.send(good);
        const auto b = t.answer();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->payload, (bytes{EEPIO_ESESSION, EEPIO_RUN})) << "no run until a hello";
        rig.wait(EEPIO_GAPMS + 20);
    }
    ASSERT_TRUE(t.hello());
    t.send(good);
    const auto a = t.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, EEPIO_SAMPLES);
}

// A byte of the board's answer changed or lost on its way to the host: the
// command stops with one line naming the board, nothing taken for samples.
TEST(ArduinoRig, AnAnswerWithAByteChangedOrLostIsAPortFailure) {
    struct row {
        long flip, drop;
        std::string line;
    };
    const row rows[] = {
        {23, -1, ": the board's answer did not check (a byte changed or lost on the line)"},
        {-1, 23, ": no answer from the board within 1.0 s (a byte lost on the line?)"},
    };
    for (const row& r : rows) {
        test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
        rig.held([&] {
            rig.chip.mem[9] = 0x1234;
            rig.flipat = r.flip;  // the hello's answer is 19 bytes: a byte of the run's samples
            rig.dropat = r.drop;
            return 0;
        });
        const outcome o = run({"r", "9"}, onrig(rig));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "arduino:" + rig.tty() + r.line + "\n");
    }
}

// The host silent in the middle of a run (killed, or its cable pulled):
// the board drops CS, SK and DI and takes no run until a hello; the next
// command works, as does one after a host that died in the middle of a
// frame.
TEST(ArduinoRig, AHostGoneSilentLeavesTheChipDeselectedAndTheNextCommandWorks) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    rig.held([&] { return rig.chip.mem[9] = 0x1234; });
    {
        talker t(rig.tty());
        ASSERT_TRUE(t.hello());
        t.send(runframe(bytes{cs | 3, cs | sk | di | 3}));
        ASSERT_TRUE(t.answer());
        EXPECT_EQ(rig.held([&] { return rig.lines(); }), 7);
        rig.wait(EEPIO_SILENTMS / 3);
        EXPECT_EQ(rig.held([&] { return rig.lines(); }), 7) << "held while the host may still come";
        rig.wait(EEPIO_SILENTMS);
        EXPECT_EQ(rig.held([&] { return rig.lines(); }), 0) << "dropped";
        t.send(runframe(bytes{cs | 3}));
        const auto a = t.answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->payload, (bytes{EEPIO_ESESSION, EEPIO_RUN}));
    }
    EXPECT_EQ(run({"r", "9"}, onrig(rig)).err, "read:     9: 12 34\n");
    // Killed in the middle of a frame, and after a frame whose answer it
    // never read.
    for (std::size_t cut : {100U, 0U}) {
        {
            talker t(rig.tty());
            ASSERT_TRUE(t.hello());
            bytes f = runframe(bytes(200, cs | sk | sample | 2));
            if (cut) f.resize(cut);
            t.send(f);
        }
        EXPECT_EQ(run({"r", "9"}, onrig(rig)).err, "read:     9: 12 34\n") << cut;
    }
}

// A command held between two chip operations for longer than the board
// waits (Ctrl-Z at its progress line, then fg; a machine that stalls): the
// chip was deselected, so the board drops SK and takes the next run of the
// same session, and the command goes on.
TEST(ArduinoRig, ACommandHeldBetweenOperationsGoesOn) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    rig.held([&] {
        rig.chip.mem[3] = 0xBEEF;
        rig.chip.mem[4] = 0x1234;
        return 0;
    });
    auto seam = roads::openarduino({rig.tty(), roads::arduino::defaultbaud}, roads::itself(), roads::realserial());
    std::uint8_t hb = 0, lb = 0;
    chip::getword(*seam, 3, hb, lb);
    EXPECT_EQ(hb << 8 | lb, 0xBEEF);
    EXPECT_EQ(rig.held([&] { return rig.lines(); }), 2) << "an operation ends with CS low, SK high";
    rig.wait(EEPIO_SILENTMS + 200);
    EXPECT_EQ(rig.held([&] { return rig.lines(); }), 0) << "SK dropped";
    EXPECT_EQ(faultof([&] { chip::getword(*seam, 4, hb, lb); }), "(no fault)");
    EXPECT_EQ(hb << 8 | lb, 0x1234);
    EXPECT_EQ(faultof([&] { seam->finish(); }), "(no fault)");
}

// A seam that asks for a stop (as Ctrl-C does) as its run number at
// begins, and hands every run on to its inner seam, its own or borrowed.
struct stopat : bus::seam {
    std::unique_ptr<bus::seam> own;
    bus::seam& inner;
    std::size_t at, runs = 0;
    stopat(std::unique_ptr<bus::seam> s, std::size_t n) : own(std::move(s)), inner(*own), at(n) {}
    stopat(bus::seam& s, std::size_t n) : inner(s), at(n) {}
    void carry(bus::tickrun& r) override {
        if (runs++ == at) app::stopsignal = SIGINT;
        inner.carry(r);
    }
    int pollsperrun() const override { return inner.pollsperrun(); }
    std::int64_t clockns() const override { return inner.clockns(); }
    void finish() override { inner.finish(); }
    std::string name() const override { return inner.name(); }
};

// Ctrl-C in the middle of --program: the cell in progress is finished and
// the command stops, in the same words as on the parallel port stopped at
// the same run, with the same cells and transcript, and CS, SK and DI low
// at the end.
TEST(ArduinoRig, ProgramStoppedByCtrlCIsTheParallelPorts) {
    const chipnamed named("93c46");
    const sim::config conf = member("93c46");
    test::tempdir dir;
    test::writefile(dir.path("in.bin"), std::string(128, '\x5A'));
    test::avrrig rig(EEPIO_FIRMWARE_ELF, conf);
    portchip plain(conf);
    test::runlog batched(plain, roads::arduino::polls);
    static constexpr std::size_t at = 40;
    const outcome board = run({"--program", dir.path("in.bin")}, [&rig]() -> std::unique_ptr<bus::seam> {
        return std::make_unique<stopat>(
            roads::openarduino({rig.tty(), roads::arduino::defaultbaud}, roads::itself(), roads::realserial()), at);
    });
    app::stopsignal = 0;
    stopat ref(batched, at);
    const outcome port = run({"--program", dir.path("in.bin")}, borrow(ref));
    app::stopsignal = 0;
    EXPECT_EQ(board.status, port.status);
    EXPECT_NE(board.err.find("stopped by SIGINT"), std::string::npos) << board.err;
    EXPECT_EQ(board.err, port.err);
    rig.held([&] {
        EXPECT_EQ(rig.chip.mem, plain.c.mem);
        EXPECT_EQ(rig.chip.log(), plain.c.log());
        EXPECT_EQ(rig.lines(), 0) << "CS, SK and DI low at the end";
        return 0;
    });
}

// One program at a time on the board: a second is refused before it
// sends a byte, as another's hello would drop the lines under its run.
TEST(ArduinoRig, ABoardInUseIsRefused) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    talker t(rig.tty());
    const outcome o = run({"r", "9"}, onrig(rig));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "arduino:" + rig.tty() + ": cannot open " + rig.tty() +
                         ": device or resource busy (another program is using it, such as ModemManager, which may hold a board's port"
                         " for some seconds after it is plugged in: wait and try again, and install eepio's udev rule,"
                         " which tells ModemManager to leave Arduino boards alone)\n");
}

// A firmware of another protocol is refused by its version.
TEST(ArduinoRig, AnotherProtocolIsRefusedByItsVersion) {
    test::avrrig rig(EEPIO_FIRMWARE_PROTOCOL2, ready650);
    EXPECT_EQ(faultof([&] {
                  roads::openarduino({rig.tty(), roads::arduino::defaultbaud}, roads::itself(), roads::realserial());
              }),
              "arduino:" + rig.tty() +
                  ": the board's eepio firmware speaks protocol 2, this eepio protocol 1 (upload " EEPIO_FIRMWAREDIR
                  "/eepio-atmega328p.hex, this eepio's firmware, to the board)");
    EXPECT_EQ(rig.held([&] { return rig.seen.size(); }), 0U);
}

// A board pulled out in the middle of a command: one line naming it, a
// save writes no image and keeps the old one, a load says how many cells
// it wrote.
TEST(ArduinoRig, ABoardPulledOutIsAPortFailure) {
    test::tempdir dir;
    const std::string old = "the old image";
    test::writefile(dir.path("keep.bin"), old);
    test::writefile(dir.path("in.bin"), std::string(128, '\x5A'));
    struct row {
        std::vector<std::string> args;
        long after;
        std::string err;  // after the port's line
    };
    const row rows[] = {
        {{"s", dir.path("keep.bin")}, 8000, ""},
        {{"l", dir.path("in.bin")},
         3 * 33000 + 1000,
         "; the load stopped with 3 of 64 words written from " + dir.path("in.bin") +
             " (word 3 may also have been erased or written), and the"
             " chip may be left write-enabled: nothing more can be sent"
             " to it (load the image again once the port works)"},
    };
    const chipnamed named("93c46");
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        test::avrrig rig(EEPIO_FIRMWARE_ELF, member("93c46"));
        rig.held([&] { return rig.unplugafter = r.after; });
        const outcome o = run(r.args, onrig(rig));
        EXPECT_EQ(o.status, 2);
        const std::string first = r.args[0] == "s" ? "saving to " : "loading from ";
        EXPECT_EQ(o.err, first + r.args[1] + "\narduino:" + rig.tty() +
                             ": cannot carry the ticks: input/output error (unplugged?)" + r.err + "\n");
        EXPECT_EQ(test::readfile(dir.path("keep.bin")), old);
        EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{});
    }
}

// Traced, the road is the same road: its name, its polls and its hint go
// through the trace.
TEST(ArduinoRig, TracedTheRoadKeepsItsHint) {
    test::tempdir dir;
    test::avrrig rig(EEPIO_FIRMWARE_ELF, ready650);
    auto seam =
        roads::trace(roads::openarduino({rig.tty(), roads::arduino::defaultbaud}, roads::itself(), roads::realserial()),
                     dir.path("t.vcd").c_str());
    EXPECT_EQ(seam->name(), "arduino:" + rig.tty());
    EXPECT_EQ(seam->pollsperrun(), roads::arduino::polls);
    EXPECT_EQ(seam->dopin(), "D12");
    EXPECT_EQ(seam->nochip(), "on the board VCC goes to 5V and GND to GND");
    std::uint8_t hb = 0, lb = 0;
    rig.held([&] { rig.chip.mem[3] = 0xBEEF; });
    chip::getword(*seam, 3, hb, lb);
    EXPECT_EQ(hb << 8 | lb, 0xBEEF);
    seam->finish();
    EXPECT_NE(test::readfile(dir.path("t.vcd")), "");
}

// A board with no chip on it: the lines say where DO and the supply go.
TEST(ArduinoRig, NoAnswerNamesTheBoardsPins) {
    test::avrrig rig(EEPIO_FIRMWARE_ELF, sim::config{.wire = sim::wiring::open});
    const outcome o = run({"r", "5"}, onrig(rig));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "no chip answered on arduino:" + rig.tty() +
                         ": DO was high where a chip sends the dummy 0 of a read (check the cable, the chip's supply,"
                         " D12, ORG and the chip's size; on the board VCC goes to 5V and GND to GND)\n");
}

// ---------------------------------------------------------------------------
// The value, the search and the refusals.

TEST(ArduinoRoad, TheValueIsReadStrictly) {
    const std::string form = "; accepted: arduino[,baud=N][:TTY]";
    struct row {
        const char* value;
        std::string message;
    };
    const row rows[] = {
        {"arduino,fast", "arduino,fast: unknown option \"fast\"" + form},
        {"arduino,baud", "arduino,baud: unknown option \"baud\"" + form},
        {"arduino,baud=1000000,baud=9600", "arduino,baud=1000000,baud=9600: baud given twice" + form},
        {"arduino,baud=fast", "arduino,baud=fast: baud must be a decimal number of baud from 9600 to 2000000" + form},
        {"arduino,baud=250000",
         "arduino,baud=250000: baud must be a rate of a Linux serial port: 9600, 19200, 38400, 57600, 115200, 230400,"
         " 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000 or 2000000" +
             form},
        {"arduino:", "arduino:: TTY must be the path of a serial port, e.g. /dev/ttyACM0" + form},
    };
    for (const row& r : rows) EXPECT_EQ(faultof([&] { app::choiceof(r.value); }), r.message) << r.value;
    const roads::arduinoplace p = roads::parsearduino(roads::split("arduino,baud=115200:/dev/ttyUSB3"));
    EXPECT_EQ(p.tty, "/dev/ttyUSB3");
    EXPECT_EQ(p.baud, 115200U);
    EXPECT_EQ(roads::parsearduino(roads::split("arduino")).baud, 1000000U);
}

// /sys/class/tty as a stand-in shows it, and serial ports that refuse. A
// ttyACM's device is the USB interface of cdc_acm, whose parent holds the
// ids; a ttyUSB's is the port usbserial makes under that interface, one
// level further down.
struct ttys : roads::machine {
    std::map<std::string, std::pair<std::string, std::string>> ports;  // name -> idVendor, idProduct
    std::map<std::string, std::string> groups;
    lines log;
    int open(const char*, int) override { return -1; }
    int ioctl(int, unsigned long, void*) override { return -1; }
    int close(int) override { return -1; }
    int ioperm(unsigned long, unsigned long, int) override {
        errno = EPERM;
        return -1;
    }
    std::optional<std::string> readtext(const std::string& path) override {
        log.push_back("read " + path);
        for (const auto& [name, ids] : ports) {
            const std::string dir =
                "/sys/class/tty/" + name + (name.starts_with("ttyUSB") ? "/device/../../" : "/device/../");
            if (path == dir + "idVendor") return ids.first + "\n";
            if (path == dir + "idProduct") return ids.second + "\n";
        }
        return std::nullopt;
    }
    std::vector<std::string> entries(const std::string& dir) override {
        log.push_back("names " + dir);
        std::vector<std::string> n = {"tty0", "ttyS0", "console"};
        if (dir != "/sys/class/tty") return {};
        for (const auto& p : ports) n.push_back(p.first);
        return n;
    }
    std::optional<std::string> group(const std::string& path) override {
        if (auto g = groups.find(path); g != groups.end()) return g->second;
        return std::nullopt;
    }
    void outb(std::uint8_t, std::uint16_t) override {}
    std::uint8_t inb(std::uint16_t) override { return 0xFF; }
};

struct refusing : roads::serialcalls {
    int err = EACCES;
    lines opened;
    int open(const std::string& path) override {
        opened.push_back(path);
        errno = err;
        return -1;
    }
    int configure(int, unsigned) override { return -1; }
    int modem(int, bool) override { return -1; }
    int flushin(int) override { return -1; }
    int write(int, const std::uint8_t*, std::size_t, int) override { return -1; }
    long read(int, std::uint8_t*, std::size_t, int) override { return -1; }
    void close(int) override {}
    void pause(int) override {}
};

TEST(ArduinoRoad, FindsTheBoardsPortOrSaysWhy) {
    const std::pair<std::string, std::string> uno = {"2341", "0043"}, clone = {"2a03", "0043"},
                                              ch340 = {"1a86", "7523"};
    struct row {
        const char* name;
        const char* value;
        std::map<std::string, std::pair<std::string, std::string>> ports;
        int err;
        std::string message;
    };
    const row rows[] = {
        {"the only Uno",
         "arduino",
         {{"ttyACM0", uno}, {"ttyUSB0", ch340}},
         EACCES,
         "arduino:/dev/ttyACM0: cannot open /dev/ttyACM0: permission denied (join group dialout and log in again)"},
        {"an arduino.org board",
         "arduino",
         {{"ttyACM1", clone}},
         ENOENT,
         "arduino:/dev/ttyACM1: cannot open /dev/ttyACM1: no such file or directory (is the board plugged in? ls"
         " /dev/ttyACM* /dev/ttyUSB*)"},
        {"named",
         "arduino:/dev/ttyUSB0",
         {{"ttyUSB0", ch340}},
         EBUSY,
         "arduino:/dev/ttyUSB0: cannot open /dev/ttyUSB0: device or resource busy (another program is using it, such as"
         " ModemManager, which may hold a board's port for some seconds after it is plugged in: wait and try again,"
         " and install eepio's udev rule, which tells ModemManager to leave Arduino boards alone)"},
        {"two",
         "arduino",
         {{"ttyACM0", uno}, {"ttyACM1", clone}},
         0,
         "arduino: 2 Arduino serial ports found: /dev/ttyACM0 (2341:0043), /dev/ttyACM1 (2a03:0043) (name one, e.g."
         " EEPIO_PORT=arduino:/dev/ttyACM0)"},
        {"a CH340 only",
         "arduino",
         {{"ttyUSB0", ch340}},
         0,
         "arduino: no Arduino serial port (USB 2341:* or 2a03:*) found: a board on another USB serial chip (a CH340,"
         " an FTDI cable) must be named, e.g. EEPIO_PORT=arduino:/dev/ttyUSB0 (serial ports here: /dev/ttyUSB0"
         " (1a86:7523))"},
        {"none", "arduino", {}, 0, "arduino: no Arduino serial port (USB 2341:* or 2a03:*) found: plug one in"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ttys sys;
        sys.ports = r.ports;
        sys.groups["/dev/ttyACM0"] = "dialout";
        refusing io;
        io.err = r.err;
        EXPECT_EQ(faultof([&] { roads::openarduino(roads::parsearduino(roads::split(r.value)), sys, io); }), r.message);
        EXPECT_EQ(io.opened.size(), r.err ? 1U : 0U) << "only the port chosen is opened";
    }
    // Unset, EEPIO_PORT never reaches a board: not even the list is read.
    ttys sys;
    sys.ports = {{"ttyACM0", uno}};
    faultof([&] { test::openseam(nullptr, sys); });
    // The search ran (it looked for the parallel port), and passed the
    // serial ports by.
    EXPECT_TRUE(std::ranges::any_of(sys.log, [](const std::string& l) {
        return l.find("parport") != std::string::npos;
    })) << testing::PrintToString(sys.log);
    for (const std::string& l : sys.log) EXPECT_EQ(l.find("/sys/class/tty"), std::string::npos) << l;
}

// A TTY that is no serial port (a file, /dev/null, a FIFO, a directory, a
// link to one): refused as it is opened, saying so, not a byte written.
TEST(ArduinoRoad, ATtyThatIsNoSerialPortIsRefusedAsSuch) {
    test::tempdir dir;
    test::writefile(dir.path("file"), "keep");
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.path("dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("file", dir.path("link").c_str()), 0);
    const std::string notty = ": inappropriate ioctl for device (not a serial port)";
    const std::pair<std::string, std::string> rows[] = {
        {dir.path("file"), notty},
        {"/dev/null", notty},
        {dir.path("fifo"), notty},
        {dir.path("link"), notty},
        {dir.path("dir"), ": is a directory"},
    };
    for (const auto& [tty, why] : rows) {
        EXPECT_EQ(faultof([&] {
                      roads::openarduino({tty, roads::arduino::defaultbaud}, roads::itself(), roads::realserial());
                  }),
                  "arduino:" + tty + ": cannot open " + tty + why);
    }
    EXPECT_EQ(test::readfile(dir.path("file")), "keep");
}

// A port on which no eepio firmware answers (nothing, another sketch, a
// terminal named by mistake): refused in one line after a few seconds,
// saying how to put it on, and the terminal's settings left as they were.
TEST(ArduinoRoad, APortWithoutTheFirmwareIsRefusedSayingHowToUploadIt) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[128];
    ttyname_r(slave, name, sizeof name);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0U) << "a terminal's line editing, as a shell leaves it";
    const std::string tty = name;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(faultof([&] {
                  roads::openarduino({tty, roads::arduino::defaultbaud}, roads::itself(), roads::realserial());
              }),
              "arduino:" + tty +
                  ": no eepio firmware answered on this port within 5 s (upload it to a board at 16 MHz with the"
                  " Arduino IDE's uploader: avrdude -p atmega328p -c arduino -P " +
                  tty + " -U flash:w:" EEPIO_FIRMWAREDIR
                        "/eepio-atmega328p.hex:i; a board at 8 MHz runs it at half its line's rate and is never heard;"
                        " see man eepio)");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900)) << "long enough for an old Nano's bootloader to leave";
    EXPECT_LT(took, std::chrono::seconds(6)) << "and no longer";
    // A hello every 300 ms, each beginning with the same bytes, whatever
    // its own: a bootloader still listening at its own rate hears each as
    // one garbage byte, never a command.
    std::string sent(4096, '\0');
    const ssize_t n = ::read(master, sent.data(), sent.size());
    ASSERT_GT(n, 0);
    sent.resize(static_cast<std::size_t>(n));
    ASSERT_EQ(sent.size() % 5, 0U) << "whole hellos of five bytes";
    EXPECT_EQ(sent.size() / 5, 17U) << "at 0, 300, ... 4800 ms";
    for (std::size_t at = 0; at < sent.size(); at += 5) EXPECT_EQ(sent.substr(at, 3), std::string("H\x01\0", 3)) << at;
    // At a rate the firmware does not speak, the rate is what to mend.
    EXPECT_EQ(faultof([&] {
                  roads::openarduino({tty, 115200}, roads::itself(), roads::realserial());
              }),
              "arduino:" + tty +
                  ": no eepio firmware answered on this port at 115200 baud within 5 s (eepio's firmware speaks"
                  " 1000000 baud on a board at 16 MHz: leave out baud=115200)");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    ::close(slave);
    ::close(master);
}

}  // namespace

namespace {

// Every cell of every chip of the family written on a chip that keeps
// time, behind the round trips of an Uno (5 ms, the longest) on the model
// board: however a run is cut into frames, each cycle's first poll is
// played before the round trip that follows, so l, --program and --erase
// are the parallel port's, line for line, cell for cell, and transcript
// for transcript but for its ticks.
TEST(ArduinoRoad, EveryCellOnTheChipsClockBehindAnUnosRoundTripsIsTheParallelPorts) {
    test::tempdir dir;
    const std::string image = dir.path("in.bin");
    for (const char* name : {"93c46", "93c56", "93c66", "93c76", "93c86", "93c46x8", "93c66x8", "93c86x8"}) {
        const chipnamed named(name);
        const sim::config conf = member(name);
        sim::config onclock = conf;
        onclock.cyclens = 1'300'000;
        test::standinboard b(onclock, 5'000'000, 15'000);
        portchip plain(conf);
        test::runlog batched(plain, roads::arduino::polls);
        for (std::size_t i = 0; i < plain.c.mem.size(); ++i)
            b.chip.mem[i] = plain.c.mem[i] =
                static_cast<std::uint16_t>((i * 0x0101 + 1) & (conf.member.org == 16 ? 0xFFFF : 0xFF));
        std::string in;
        for (std::size_t i = 0; i < plain.c.mem.size(); ++i) {
            const std::uint16_t v = static_cast<std::uint16_t>(i * 0x0707 + 3);
            in += static_cast<char>(v);
            if (conf.member.org == 16) in += static_cast<char>(v >> 8);
        }
        test::writefile(image, in);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"l", image}, {"--erase"}, {"--program", image}}) {
            SCOPED_TRACE(std::string(name) + " " + args[0]);
            const outcome board = run(args, [&b] {
                return roads::openarduino({"/dev/ttyACM0", roads::arduino::defaultbaud}, roads::itself(), b);
            });
            const outcome ref = run(args, borrow(batched));
            EXPECT_EQ(board.status, 0);
            EXPECT_EQ(board.status, ref.status);
            EXPECT_EQ(board.err, ref.err);
            EXPECT_EQ(b.chip.mem, plain.c.mem);
            EXPECT_EQ(test::untimed(b.chip.log()), test::untimed(plain.c.log()));
        }
    }
}

// A board whose frames hold fewer segments cuts a long run into more
// round trips; wherever the cuts fall, an instruction and the first polls of
// its wait go in one frame, and a 1.3 ms cycle behind 5 ms round trips is
// seen to start.
TEST(ArduinoRoad, AnyFrameSizeKeepsAnInstructionWithItsFirstPolls) {
    test::tempdir dir;
    for (const std::size_t most : {std::size_t{1024}, std::size_t{1010}, std::size_t{505}, std::size_t{300}}) {
        SCOPED_TRACE(most);
        sim::config onclock;
        onclock.cyclens = 1'300'000;
        test::standinboard b(onclock, 5'000'000, 15'000);
        b.most = most;
        const outcome w = run({"w", "9", "18", "52"}, [&b] {
            return roads::openarduino({"/dev/ttyACM0", roads::arduino::defaultbaud}, roads::itself(), b);
        });
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(b.chip.mem[9], 0x1234);
    }
}

}  // namespace
