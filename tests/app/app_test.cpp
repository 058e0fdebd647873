// The command front end in-process: every way a command ends, with its
// lines and exit status, on a simulated chip that can be stopped or made to
// fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/start.h"
#include "app/stop.h"
#include "chip/chip.h"
#include "sim/eeprom.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/wave.h"

namespace {

// The simulated chip behind a seam. On tick stopat a stop is asked for, as by
// Ctrl-C; finish() fails when told to. From tick openat on the cable is
// pulled (the chip sees nothing, DO floats high); from tick failat on the
// port fails, and finish() says so again, as the ppdev seam does.
struct simseam : bus::tickseam {
    simseam() = default;
    explicit simseam(const sim::config& k) : c(k) {}
    sim::eeprom c;
    long ticks = 0;
    long stopat = -1;
    std::vector<int> raiseat;  // signals raised on tick stopat instead
    long openat = -1;
    long failat = -1;
    bool failfinish = false;
    std::vector<std::uint8_t>* wire = nullptr;  // each byte written, when given
    static constexpr const char* broke = "/dev/parport0: cannot write the data register: no such device";
    void out(std::uint8_t w) override {
        if (failat >= 0 && ticks >= failat) throw bus::fault(broke);
        if (ticks++ == stopat) {
            if (raiseat.empty()) app::stopsignal = SIGINT;
            for (int sig : raiseat) std::raise(sig);
        }
        if (openat < 0 || ticks <= openat) c.out(w);
        if (wire) wire->push_back(w);
    }
    std::uint8_t in() override { return openat >= 0 && ticks > openat ? std::uint8_t{0xFF} : c.in(); }
    bool stopinfinish = false;
    void finish() override {
        if (stopinfinish) app::stopsignal = SIGTERM;
        if (failat >= 0 && ticks >= failat) throw bus::fault(broke);
        if (failfinish) throw bus::fault("/dev/parport0: cannot release the port: no such device");
    }
};

struct outcome {
    int status;
    std::string err;
    std::string backup;  // the backup named, its line taken out of err
};

outcome run(std::vector<std::string> args, simseam& w) {
    args.insert(args.begin(), "eepio");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);  // as main's argv ends
    app::stopsignal = 0;
    ::setenv("XDG_STATE_HOME", test::statehome().c_str(), 0);
    testing::internal::CaptureStderr();
    int status = app::start(static_cast<int>(argv.size() - 1), argv.data(), [&] {
        struct borrowed : bus::tickseam {
            simseam& w;
            explicit borrowed(simseam& x) : w(x) {}
            void out(std::uint8_t v) override { w.out(v); }
            std::uint8_t in() override { return w.in(); }
            void finish() override { w.finish(); }
        };
        return std::make_unique<borrowed>(w);
    });
    std::string err = testing::internal::GetCapturedStderr();
    app::stopsignal = 0;
    std::string backup = test::takebackup(err);
    return {status, err, backup};
}

// A command line that is refused never asks for the seam: not one tick, and
// status 2 whatever the mistake.
TEST(Run, AMistakeNeverOpensTheSeam) {
    const std::vector<std::vector<std::string>> mistakes = {
        {"--verfy", "x.bin"},
        {"e"},
        {"dump", "x.bin"},
        {"R", "5"},
        {""},
        {"-x"},
        {"r"},
        {"r", "5", "6"},
        {"w", "5", "ff", "00"},
        {"w", "0x10", "0x12", "0x3g"},
        {"r", "12abc"},
        {"--verify"},
        {"--erase", "now"},
        {"--prot=sim:x", "r", "0"},
        {"-p"},
        {"-c", "93c46", "-c", "93c46", "r", "1"},
        {"-c", "93c99", "r", "1"},
        {"--order=big", "l"},
        {"-p", "sim:x"},
    };
    for (const auto& args : mistakes) {
        bool opened = false;
        const test::outcome o = test::start(args, [&opened]() -> std::unique_ptr<bus::seam> {
            opened = true;
            throw bus::fault("opened");
        });
        EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
        EXPECT_FALSE(opened) << testing::PrintToString(args);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
    }
}

TEST(Run, EveryStopPathAndAFinishThatFails) {
    struct row {
        std::vector<std::string> args;
        long stopat;
        bool failfinish;
        int status;
        std::string err;
        long ticks;  // the whole operation ran
    };
    const std::string gone = "/dev/parport0: cannot release the port: no such device\n";
    const long writeticks = 630 + 30000 + 6 * 2;  // ready at the first poll of each wait
    const row rows[] = {
        {{"r", "5"}, 100, false, 130, "stopped by SIGINT\n", 252},
        {{"r", "5"}, 0, false, 130, "stopped by SIGINT\n", 252},
        {{"w", "5", "1", "2"}, 20000, false, 130, "stopped by SIGINT: the write cycle of word 5 ran to its end\n", -1},
        // a finish that fails is told instead of the report
        {{"r", "5"}, -1, true, 2, gone, 252},
        {{"w", "5", "1", "2"}, -1, true, 2, gone, -1},
        // a stop and then a failed finish: the stop is what ended it
        {{"r", "5"}, 10, true, 130, "stopped by SIGINT\n" + gone, 252},
    };
    for (const row& c : rows) {
        simseam w;
        w.stopat = c.stopat;
        w.failfinish = c.failfinish;
        outcome o = run(c.args, w);
        EXPECT_EQ(o.status, c.status) << c.args[0] << " " << c.stopat;
        EXPECT_EQ(o.err, c.err) << c.args[0] << " " << c.stopat;
        if (c.ticks > 0) EXPECT_EQ(w.ticks, c.ticks);
        else EXPECT_GE(w.ticks, writeticks);
        EXPECT_FALSE(w.c.selected());
        EXPECT_FALSE(w.c.enabled()) << "never left write-enabled";
    }
}

// The golden waveforms of w and l: a READ of word 0, framed for the chip
// named, then the write cycles exactly as setword makes them alone (whose
// own golden waveform is in tests/chip).
TEST(Run, WriteAndLoadBeginWithOneReadOfWordZero) {
    // The ticks of setword alone on a chip like the one w and l write.
    auto cycles = [](const std::vector<std::pair<int, std::uint16_t>>& cells) {
        simseam alone;
        std::vector<std::uint8_t> wire;
        alone.wire = &wire;
        for (auto [pos, v] : cells)
            chip::setword(alone, static_cast<std::int16_t>(pos), static_cast<std::uint8_t>(v >> 8),
                          static_cast<std::uint8_t>(v & 0xFF));
        return wire;
    };
    const std::vector<std::uint8_t> read0 = test::readword("00000000", 16).bytes;
    simseam w;
    std::vector<std::uint8_t> wire;
    w.wire = &wire;
    outcome o = run({"w", "5", "0x12", "0x34"}, w);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::uint8_t> want = read0;
    std::vector<std::uint8_t> cycle = cycles({{5, 0x1234}});
    want.insert(want.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(wire, want);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 252), read0);

    test::tempdir dir;
    const std::string file = dir.path("img.bin");
    std::string image;
    std::vector<std::pair<int, std::uint16_t>> cells;
    for (int i = 0; i < 256; ++i) {
        image += {static_cast<char>(i), static_cast<char>(0xA5)};
        cells.emplace_back(i, 0xA500 | i);
    }
    test::writefile(file, image);
    simseam l;
    wire.clear();
    l.wire = &wire;
    o = run({"l", file}, l);
    EXPECT_EQ(o.status, 0) << o.err;
    want = read0;
    cycle = cycles(cells);
    want.insert(want.end(), cycle.begin(), cycle.end());
    EXPECT_TRUE(wire == want) << wire.size() << " bytes against " << want.size();
}

// A chip that takes another number of address bits than the chip named
// would take part of a write's address as data: w and l refuse it after
// their READ of word 0, before the first EWEN, and write nothing.
TEST(Run, WriteAndLoadRefuseAChipOfAnotherWidthBeforeTheFirstEwen) {
    test::tempdir dir;
    const std::string file = dir.path("img.bin");
    test::writefile(file, std::string(512, '\x5A'));
    struct row {
        const char* chip;  // on the cable; the chip named is the 93c66
        std::string fits;
    };
    const row rows[] = {
        {"93c46", "the chip answered after 6 address bits: a 93C46 in 16-bit organisation; set EEPIO_CHIP=93c46"},
        {"93c86", "the chip answered after 10 address bits: a 93C76 or 93C86 in 16-bit organisation; set"
                  " EEPIO_CHIP=93c76 or 93c86"},
        {"93c66x8", "the chip answered after 9 address bits: a 93C56 or 93C66 in 8-bit organisation; set"
                    " EEPIO_CHIP=93c56x8 or 93c66x8"},
    };
    for (const row& c : rows) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"w", "5", "0xaa", "0xbb"}, {"l", file}}) {
            simseam w(sim::config{.member = *chip::find(c.chip), .logging = true});
            outcome o = run(args, w);
            const std::string notdone = args[0] == "w" ? "nothing was written" : "nothing was loaded from " + file;
            EXPECT_EQ(o.status, 2) << c.chip << args[0];
            EXPECT_EQ(o.err, (args[0] == "l" ? "loading from " + file + "\n" : "") + c.fits + "; " + notdone + "\n")
                << c.chip << args[0];
            EXPECT_EQ(w.ticks, 252) << c.chip << args[0] << ": one READ, no EWEN";
            EXPECT_EQ(std::ranges::count(w.c.mem, chip::find(c.chip)->erased()), static_cast<long>(w.c.mem.size()))
                << c.chip;
            EXPECT_FALSE(w.c.enabled());
        }
    }
}

// The line for a chip of another width says how to name it as the chip
// was named: -c wins over EEPIO_CHIP, so with -c given the variable would
// change nothing.
TEST(Run, AChipOfAnotherWidthIsNamedAsTheChipWas) {
    const std::string fits = "the chip answered after 6 address bits: a 93C46 in 16-bit organisation; ";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"-c", "93c66", "r", "5"}, fits + "use -c 93c46; word 5 was not read\n"},
        {{"--chip=93c66", "w", "5", "1", "2"}, fits + "use -c 93c46; nothing was written\n"},
        {{"-c", "93c66", "--probe"},
         "probe: road the port\nprobe: DO reads high while the chip is deselected: the port's pull-up holds it\n"
         "probe: a chip answered after 6 address bits: a 93C46 in 16-bit organisation\nprobe: " +
             fits.substr(0, fits.size() - 2) +
             "; use -c 93c46\nprobe: --chip=93c46 names it, and so does any name printed on a 93C46: " +
             chip::partnames(*chip::find("93c46")) + "\n"},
        {{"-c", "93c66", "--dump"}, fits + "use -c 93c46; nothing was dumped\n"},
        {{"r", "5"}, fits + "set EEPIO_CHIP=93c46; word 5 was not read\n"},
    };
    ::setenv("EEPIO_CHIP", "93c66", 1);
    for (const row& c : rows) {
        simseam w(sim::config{.member = *chip::find("93c46")});
        const outcome o = run(c.args, w);
        EXPECT_EQ(o.status, c.args.back() == "--probe" ? 0 : 2) << c.args[0];
        EXPECT_EQ(o.err, c.err) << c.args[0];
    }
    ::unsetenv("EEPIO_CHIP");
}

// A READ of word 0 that cannot tell the chip's width (DO never read 1, or
// no dummy 0) stops w and l there as surely as a chip of another width
// does: no EWEN, no ERASE, no WRITE.
TEST(Run, WriteAndLoadRefuseWhenTheFirstReadCannotTellTheWidth) {
    test::tempdir dir;
    const std::string file = dir.path("img.bin");
    test::writefile(file, std::string(512, '\x5A'));
    struct row {
        sim::wiring wire;
        std::string why;
    };
    const std::string road = simseam().name();
    const row rows[] = {
        {sim::wiring::dolow,
         "the width of the chip on " + road +
             " cannot be told: DO never read 1: the line may be held low (check DO's pin and the cable)"},
        {sim::wiring::open,
         "the width of the chip on " + road +
             " cannot be told: no chip answered: DO was high where a chip sends"
             " the dummy 0 of a read (check the cable, the chip's supply, DO's pin, ORG and the chip's size)"},
    };
    for (const row& c : rows) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"w", "5", "0xaa", "0xbb"}, {"l", file}}) {
            simseam w(sim::config{.wire = c.wire, .logging = true});
            outcome o = run(args, w);
            const std::string notdone = args[0] == "w" ? "nothing was written" : "nothing was loaded from " + file;
            EXPECT_EQ(o.status, 2) << c.why << args[0];
            EXPECT_EQ(o.err, (args[0] == "l" ? "loading from " + file + "\n" : "") + c.why + "; " + notdone + "\n")
                << args[0];
            EXPECT_EQ(w.ticks, 252) << c.why << args[0] << ": one READ, no EWEN";
            EXPECT_EQ(std::ranges::count(w.c.mem, 0xFFFF), static_cast<long>(w.c.mem.size())) << c.why;
            EXPECT_FALSE(w.c.enabled());
        }
    }
}

// A seam that fails as it finishes makes every command's success a lie: the
// failure is told where the command would have said it succeeded, and
// nothing of success before it (no report of r or w, no probe's findings,
// no "all match", "programmed" or "erased", no dump on standard output).
// With a finish that works, the same commands say they succeeded.
TEST(Run, AFinishThatFailsIsToldInsteadOfSuccess) {
    const test::tempdir dir;
    const std::string blank = dir.path("blank.bin"), other = dir.path("other.bin"), saved = dir.path("saved.bin");
    test::writefile(blank, std::string(512, '\xFF'));
    test::writefile(other, std::string(512, '\x5A'));
    const std::string gone = "/dev/parport0: cannot release the port: no such device\n";
    struct row {
        std::vector<std::string> args;
        std::string head;     // the lines before the outcome
        std::string success;  // the lines a finish that works adds
        bool backup = false;
    };
    const std::string road = "probe: road " + simseam().name() + "\n";
    const row rows[] = {
        {{"r", "5"}, "", "read:     5: ff ff\n"},
        {{"w", "5", "1", "2"}, "", "write:    5:  1  2\n"},
        {{"s", saved}, "saving to " + saved + "\n", ""},
        {{"l", other}, "loading from " + other + "\n", ""},
        {{"--probe"},
         road,
         "probe: DO reads high while the chip is deselected: the port's pull-up holds it\n"
         "probe: a chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation\n"
         "probe: the two halves read alike: a 93C56, or a 93C66 holding the same data twice\n"},
        {{"--verify", other}, "verifying against " + other + "\n", "all 256 words match " + other + "\n"},
        {{"--program", other},
         "programming from " + other + "\n",
         "programmed from " + other + ": 0 of 256 words written, all 256 verified\n",
         true},
        {{"--erase"}, "erasing the chip\n", "erased: 256 of 256 words written, all 256 verified\n", true},
        {{"--dump"}, "", ""},
        {{"--sum"}, "", ""},
        {{"--set", "0=5a"}, "00000000: ff -> 5a\n", "set: 1 of 256 words written, all 256 verified\n", true},
    };
    // One chip for the whole table, from blank: the load leaves 5a in every
    // byte, which the probe, the verify and the program then find.
    for (const bool fails : {true, false}) {
        simseam w;
        for (const row& c : rows) {
            SCOPED_TRACE(testing::PrintToString(c.args) + (fails ? " failing" : ""));
            w.failfinish = fails;
            testing::internal::CaptureStdout();
            outcome o = run(c.args, w);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(o.status, fails ? 2 : 0);
            if (fails) {
                EXPECT_EQ(o.err, c.head + gone);
                EXPECT_EQ(out, "");
            } else {
                EXPECT_TRUE(o.err.starts_with(c.head + c.success)) << o.err;
                EXPECT_EQ(out.empty(), c.args[0] != "--dump" && c.args[0] != "--sum");
            }
            EXPECT_EQ(o.backup.empty(), !c.backup);
            EXPECT_FALSE(w.c.selected());
            EXPECT_FALSE(w.c.enabled());
        }
    }
}

// The lines a progress line showed on a stand-in terminal whose clock is the
// chip's ticks, a millisecond each: what, done of all, and the time left
// ("about ... left", -1 where none is shown), each at the model time it was
// drawn.
struct drawnline {
    std::string what;
    int done, all;
    double left, at;
};
std::vector<drawnline> drawnlines(const std::vector<std::string>& args, simseam& w, outcome& o) {
    std::vector<drawnline> lines;
    auto clock = [&w] { return static_cast<double>(w.ticks) * 1e-3; };
    const app::terminal standin{
        [&](std::string_view text) {
            std::string line(text.substr(text.rfind('\r', text.size() - 2) + 1));
            char what[32] = {};
            int done = 0, all = 0, em = 0, es = 0, lm = -1, ls = 0;
            if (std::sscanf(line.c_str(), "%31[a-z ]: %d of %d words, %d:%d elapsed, about %d:%d", what, &done, &all,
                            &em, &es, &lm, &ls) >= 5)
                lines.push_back({what, done, all, lm < 0 ? -1.0 : lm * 60.0 + ls, clock()});
        },
        clock, [] { return 0; }, [] { return true; }};
    app::drawon(&standin);
    o = run(args, w);
    app::drawon(nullptr);
    return lines;
}

// With --reads=N the count goes on across the reads, to N times the cells,
// and the time left is what the rest of the command takes: of the reads
// themselves, of the writes of --program and the read that checks them
// (one read, whatever N is), within the second the line shows.
TEST(Run, TheProgressOfNReadsCountsOnAndTellsTheTimeLeft) {
    const test::tempdir dir;
    const std::string image = dir.path("image.bin");
    test::writefile(image, std::string(512, '\x5A'));
    {
        simseam w;
        outcome o{};
        const std::vector<drawnline> lines = drawnlines({"--reads=3", "s", dir.path("saved.bin")}, w, o);
        EXPECT_EQ(o.status, 0) << o.err;
        const double end = static_cast<double>(w.ticks) * 1e-3;
        ASSERT_GT(lines.size(), 700U);
        int last = -1;
        for (const drawnline& l : lines) {
            EXPECT_EQ(l.what, "saving");
            EXPECT_EQ(l.all, 768);
            EXPECT_GE(l.done, last) << "the count never goes back";
            last = l.done;
            if (l.done > 0) {
                EXPECT_NEAR(l.left, end - l.at, 1.0) << l.done;
            }
        }
        EXPECT_GE(last, 760);
    }
    {
        simseam w;
        outcome o{};
        const std::vector<drawnline> lines = drawnlines({"--reads=3", "--program", image}, w, o);
        EXPECT_EQ(o.status, 0) << o.err;
        const double end = static_cast<double>(w.ticks) * 1e-3;
        int reading = 0, writing = 0, verifying = 0;
        for (const drawnline& l : lines) {
            if (l.what == "reading") {
                EXPECT_EQ(l.all, 768);
                ++reading;
            }
            // The writes' estimate steadies once most are done (the pause
            // after EWEN comes with the first); the verify's is even.
            if (l.what == "writing" && l.done >= l.all - 8) {
                EXPECT_NEAR(l.left, end - l.at, 2.0) << l.done;
                ++writing;
            }
            if (l.what == "verifying" && l.done > 0) {
                EXPECT_NEAR(l.left, end - l.at, 1.0) << l.done;
                ++verifying;
            }
        }
        EXPECT_GT(reading, 700);
        EXPECT_GT(writing, 4);
        EXPECT_GT(verifying, 200);
    }
}

// Of two signals, the first is the one the command stops by and reports.
TEST(Run, TheFirstOfTwoSignalsIsTheStop) {
    for (int sig : {SIGTERM, SIGINT}) std::signal(sig, SIG_DFL);  // as from a terminal
    simseam w;
    w.stopat = 100;
    w.raiseat = {SIGTERM, SIGINT};
    outcome o = run({"r", "5"}, w);
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_EQ(o.err, "stopped by SIGTERM\n");
    EXPECT_EQ(w.ticks, 252) << "the read ran to its end";
}

// A signal after the last chip operation (while the port is released or the
// image renamed) still ends the program by it, so that a loop in the shell
// stops; the command itself ran to its end.
TEST(Run, AStopAfterTheLastOperationStillEndsByTheSignal) {
    simseam w;
    w.stopinfinish = true;
    outcome o = run({"w", "5", "1", "2"}, w);
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_EQ(o.err, "write:    5:  1  2\nstopped by SIGTERM after the command had run to its end\n");
}

// How a load ends when its last word, or one in the middle, goes wrong:
// the count is the words written, and the end is the load's own.
TEST(Run, ALoadEndsWithTheWordsWritten) {
    // Every word of a load on this chip takes the same ticks.
    simseam one;
    chip::setword(one, 0, 0, 0);
    const long word = one.ticks;
    // The load begins with a READ of word 0, which tells the chip's width.
    const long first = 252;
    test::tempdir dir;
    const std::string file = dir.path("img.bin");
    test::writefile(file, std::string(512, '\x5A'));
    struct row {
        long stopat, openat, failat;
        int status;
        std::string err;  // after the load line
        int written;      // the words that hold the image
        bool enabled;     // the chip is left write-enabled
    };
    const std::string checkerase = " (check the cable, the chip's supply, DO's pin, ORG and the chip's size)";
    const row rows[] = {
        // the cable pulled before the last word
        {-1, first + 255 * word, -1, 2,
         "no erase cycle started on the port: DO stayed high through the first poll after erasing word 255" +
             checkerase + "; the load stopped with 255 of 256 words written from " + file,
         255, false},
        // Ctrl-C during the last word: the load's end did not come yet
        {first + 255 * word + 100, -1, -1, 130, "stopped by SIGINT: 256 of 256 words written from " + file, 256, false},
        // the port failing in the pause after the EWEN of word 3: the seam
        // does not say how much of the word's run went out
        {-1, -1, first + 3 * word + 5000, 2,
         std::string(simseam::broke) + "; the load stopped with 3 of 256 words written from " + file +
             " (word 3 may also have been erased or written), and the chip may be left write-enabled: nothing more"
             " can be sent to it (load the image again once the port works)",
         3, true},
        // the port failing in the pause after the first EWEN: nothing written
        {-1, -1, first + 5000, 2,
         std::string(simseam::broke) + "; the load stopped with 0 of 256 words written from " + file +
             " (word 0 may also have been erased or written), and the chip may be left write-enabled: nothing more"
             " can be sent to it (load the image again once the port works)",
         0, true},
        // the port failing after the WRITE of word 3, in its EWDS: the chip
        // took the word
        {-1, -1, first + 4 * word - 100, 2,
         std::string(simseam::broke) + "; the load stopped with 3 of 256 words written from " + file +
             " (word 3 may also have been erased or written), and the chip may be left write-enabled: nothing more"
             " can be sent to it (load the image again once the port works)",
         4, true},
    };
    for (const row& c : rows) {
        simseam w;
        w.stopat = c.stopat;
        w.openat = c.openat;
        w.failat = c.failat;
        outcome o = run({"l", file}, w);
        EXPECT_EQ(o.status, c.status) << c.err;
        EXPECT_EQ(o.err, "loading from " + file + "\n" + c.err + "\n");
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(w.c.mem[static_cast<std::size_t>(i)], i < c.written ? 0x5A5A : 0xFFFF) << i;
        EXPECT_EQ(w.c.enabled(), c.enabled);
        if (c.failat >= 0) {
            EXPECT_EQ(w.ticks, c.failat) << "nothing more is sent after the failure";
        }
    }
    // A chip that stays busy: every erase runs out of polls and the WRITE
    // after it goes to a busy chip, so no word counts as written; a stop
    // says so after the line on the time-outs.
    simseam busy(sim::config{.busyerase = 10000000, .busywrite = 10000000});
    busy.stopat = 1000000;
    outcome o = run({"l", file}, busy);
    EXPECT_EQ(o.status, 130);
    const std::string timedout = "erase ready timed out\n";
    EXPECT_EQ(o.err, "loading from " + file + "\n" + timedout + timedout + timedout +
                         "the erase of 3 of 256 words from " + file +
                         " ran out of polls with the chip on the port still showing busy (DO low): those words were"
                         " most likely not written, and the chip may be left write-enabled (check DO's pin and the"
                         " chip's supply, then load the image again)\nstopped by SIGINT: 0 of 256 words written from " +
                         file + "\n");
    EXPECT_EQ(std::ranges::count(busy.c.mem, 0x5A5A), 0);
}

// A port that fails is told once, although the seam's finish says it again.
TEST(Run, APortFailureIsReportedOnce) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"r", "5"}, {"w", "5", "1", "2"}}) {
        simseam w;
        w.failat = 100;
        outcome o = run(args, w);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_EQ(o.err, std::string(simseam::broke) + "\n") << args[0];
    }
}

// The instructions of a transcript: how many of each kind, and the cells of
// the WRITEs in order.
struct instructions {
    int ewen = 0, ewds = 0, erase = 0, write = 0, reads = 0;
    std::vector<int> written;
    explicit instructions(const std::string& log) {
        std::size_t at = 0;
        while ((at = log.find(": ", at)) != std::string::npos) {
            const std::string what = log.substr(at + 2, log.find('\n', at) - at - 2);
            at = log.find('\n', at);
            if (what.find("ignored") != std::string::npos || what.starts_with("busy")) continue;
            if (what.starts_with("EWEN")) ++ewen;
            if (what.starts_with("EWDS")) ++ewds;
            if (what.starts_with("ERASE")) ++erase;
            if (what.starts_with("READ")) ++reads;
            if (what.starts_with("WRITE ")) {
                ++write;
                written.push_back(std::stoi(what.substr(6)));
            }
        }
    }
};

// A 93C66 image whose word i is f(i), low byte first.
std::string words(unsigned (*f)(int)) {
    std::string b;
    for (int i = 0; i < 256; ++i) {
        b += static_cast<char>(f(i) & 0xFF);
        b += static_cast<char>(f(i) >> 8);
    }
    return b;
}
// Never 0x0000, 0x5555 or 0xFFFF.
unsigned counting(int i) { return static_cast<unsigned>(0x0101 * i + 0x1203) & 0xFFFF; }
// A cell as the command lists it: "76 67".
std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x %02x", (v >> 8) & 0xFF, v & 0xFF);
    return b;
}
// Word i of the image in bytes, as l loads it.
unsigned wordof(const std::string& bytes, int i) {
    auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0xFFU; };
    const auto k = static_cast<std::size_t>(2 * i);
    return at(k) | at(k + 1) << 8;
}

constexpr long readticks = 256 * 252;  // one whole-chip read, as s makes it

struct Program : testing::Test {
    test::tempdir dir;
    std::string file = dir.path("img.bin");
    static sim::config logged(std::int32_t stuck = -1) {
        return {.busyerase = 650, .busywrite = 650, .logging = true, .stuck = stuck};
    }
    static void fill(simseam& w, unsigned (*f)(int)) {
        for (int i = 0; i < 256; ++i) w.c.mem[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(f(i));
    }
};

// Only the cells that differ are written, with WRITE alone under one EWEN;
// the whole chip is read before and after, and a cell that does not read
// back as written is erased and written once more.
TEST_F(Program, WritesOnlyTheCellsThatDifferAndReadsTheWholeChipBack) {
    const std::string image = words(counting);
    struct row {
        const char* name;
        std::string bytes;        // the file
        unsigned (*before)(int);  // the chip
        std::int32_t stuck;
        int status;
        std::string err;           // after the first line
        std::vector<int> written;  // the WRITEs, in order
        int ewen, erase;
    };
    auto zero = [](int) { return 0U; };
    auto three = [](int i) { return i == 7 || i == 100 || i == 255 ? 0x5555U : counting(i); };
    const std::string f = file;
    std::vector<int> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = i;
    std::vector<int> twice = all;
    twice.push_back(9);
    const row rows[] = {
        {"same",
         image,
         counting,
         -1,
         0,
         "programmed from " + f + ": 0 of 256 words written, all 256 verified\n",
         {},
         0,
         0},
        {"differs",
         image,
         three,
         -1,
         0,
         "programmed from " + f + ": 3 of 256 words written, all 256 verified\n",
         {7, 100, 255},
         1,
         0},
        {"short", image.substr(0, 3), zero, -1, 0,
         f + " holds 3 bytes, fewer than the 512 of a 93c66 image: the rest counts as ff\nprogrammed from " + f +
             ": 256 of 256 words written, all 256 verified\n",
         all, 1, 0},
        {"long",
         image + "tail",
         three,
         -1,
         0,
         f +
             " holds 516 bytes, more than the 512 of a 93c66 image: the bytes after them are left out\nprogrammed "
             "from " +
             f + ": 3 of 256 words written, all 256 verified\n",
         {7, 100, 255},
         1,
         0},
        {"stuck but right", image, zero, 9, 0,
         "programmed from " + f + ": 255 of 256 words written, all 256 verified\n",
         [&] {
             auto v = all;
             v.erase(v.begin() + 9);
             return v;
         }(),
         1, 0},
        {"stuck",
         image,
         three,
         100,
         2,
         "word 100 reads 55 55 after it was erased and written again with " + hex(counting(100)) +
             " on the port: it does not take what is"
             " written (the chip may be worn out)\n"
             "000000c0  chip  63 72 64 73 65 74 66 75  55 55 68 77 69 78 6a 79  |crdsetfuUUhwixjy|\n"
             "          file  63 72 64 73 65 74 66 75  67 76 68 77 69 78 6a 79  |crdsetfugvhwixjy|\n"
             "                                         ^^ ^^                             ^^\n"
             "stopped with 3 of 256 words written from " +
             f + ", 255 of 256 verified\n",
         {7, 100, 255, 100},
         2,
         1},
    };
    for (const row& c : rows) {
        simseam w(logged(c.stuck));
        fill(w, c.before);
        if (c.stuck == 9) w.c.mem[9] = static_cast<std::uint16_t>(counting(9));
        test::writefile(file, c.bytes);
        // An image of another size is taken only as raw bytes by name.
        const bool odd = c.bytes.size() != 512;
        outcome o = odd ? run({"--format=raw", "--program", file}, w) : run({"--program", file}, w);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, "programming from " + file + "\n" + c.err) << c.name;
        const instructions in(w.c.log());
        EXPECT_EQ(in.written, c.written) << c.name;
        EXPECT_EQ(in.ewen, c.ewen) << c.name;
        EXPECT_EQ(in.ewds, c.ewen) << c.name;
        EXPECT_EQ(in.erase, c.erase) << c.name;
        EXPECT_EQ(in.reads, 256 * (c.erase ? 3 : 2)) << c.name << ": the whole chip, before and after";
        if (c.ewen == 0) {
            EXPECT_EQ(w.ticks, 2 * readticks) << c.name;
        }
        for (int i = 0; i < 256; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const unsigned want = wordof(c.bytes, i);
            if (i != c.stuck) {
                EXPECT_EQ(w.c.mem[at], want) << c.name << " word " << i;
            }
        }
        EXPECT_FALSE(w.c.enabled()) << c.name;
        EXPECT_FALSE(w.c.selected()) << c.name;
    }
}

// A cell that reads otherwise each time (a chip read in circuit), seen with
// one read before writing, is told as unsteady reads with the advice of
// --reads=3, not as a cell worn out; one that keeps its value is worn out.
TEST_F(Program, ACellThatReadsOtherwiseEachTimeIsNotCalledWornOut) {
    test::writefile(file, std::string(512, '\0'));
    sim::config unsteady = logged();
    unsteady.unstable = 5;
    simseam w(unsteady);
    outcome o = run({"--program", file}, w);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "programming from " + file +
                         "\nword 5 read 00 02, then 00 03, after it was written with 00 00 on the port: it reads"
                         " otherwise each time, as a chip read in circuit, over long wires or on a board that is"
                         " powered does (check them, then program again with --reads=3, which reads the chip three"
                         " times and writes only when they agree)\n"
                         "00000000  chip  00 00 00 00 00 00 00 00  00 00 03 00 00 00 00 00  |................|\n"
                         "          file  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
                         "                                               ^^                            ^\n"
                         "stopped with 256 of 256 words written from " +
                         file + ", 255 of 256 verified\n");
    EXPECT_EQ(o.err.find("worn out"), std::string::npos);
    // With --reads=3 the first reads disagree, and nothing is written.
    simseam again(unsteady);
    o = run({"--reads=3", "--program", file}, again);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("word 5 read ff fe, ff fd, ff fc\n"), std::string::npos) << o.err;
    EXPECT_EQ(instructions(again.c.log()).ewen, 0);
    // A cell that keeps its value is worn out, as before.
    simseam stuck(logged(5));
    stuck.c.mem[5] = 0x5555;
    o = run({"--program", file}, stuck);
    EXPECT_NE(o.err.find("word 5 reads 55 55 after it was erased and written again with 00 00 on the port: it does"
                         " not take what is written (the chip may be worn out)\n"),
              std::string::npos)
        << o.err;
}

// A raw image of another size than the chip's is another chip's image, or
// none: --program and --verify refuse it before the first tick, naming the
// chips it fits, unless --format=raw takes it as bytes.
TEST_F(Program, ARawImageOfAnotherSizeIsRefusedBeforeTheFirstTick) {
    const std::string f = file;
    const std::string anyway = "; --format=raw takes it anyway, as l does\n";
    struct row {
        std::size_t size;
        std::string err;
    };
    const row rows[] = {
        {128, " holds 128 bytes, not the 512 of a 93c66 image: the size of a 93c46 or 93c46x8 image (name it with -c)"},
        {1024, " holds 1024 bytes, not the 512 of a 93c66 image: the size of a 93c76 or 93c76x8 image (name it with"
               " -c)"},
        {300, " holds 300 bytes, not the 512 of a 93c66 image: the size of no chip's image (128, 256, 512, 1024 or"
              " 2048 bytes)"},
        {1000, " holds 1000 bytes, not the 512 of a 93c66 image: the size of no chip's image (128, 256, 512, 1024"
               " or 2048 bytes)"},
        {0, " holds 0 bytes, not the 512 of a 93c66 image: the size of no chip's image (128, 256, 512, 1024 or"
            " 2048 bytes)"},
    };
    for (const row& c : rows) {
        test::writefile(file, std::string(c.size, '\x12'));
        for (const char* cmd : {"--program", "--verify"}) {
            simseam w;
            outcome o = run({cmd, file}, w);
            EXPECT_EQ(o.status, 2) << c.size << cmd;
            EXPECT_EQ(o.err, std::string(cmd == std::string("--program") ? "programming from " : "verifying against ") +
                                 f + "\n" + f + c.err + anyway)
                << c.size << cmd;
            EXPECT_EQ(w.ticks, 0) << c.size << cmd;
            EXPECT_EQ(std::ranges::count(w.c.mem, 0x1212), 0) << c.size << cmd;
        }
    }
}

// A stop between two cells, a port that fails, a cable pulled, a chip that
// is not there or not the one named: the last line says how far it came,
// and writing is disabled wherever the port still answers.
TEST_F(Program, EveryWayOutSaysHowFarItCame) {
    test::writefile(file, words(counting));
    const std::string f = file;
    // The ticks of the first read, EWEN, and a cell's write with its wait.
    const long writes = readticks + 156;
    const long cell = 282 + 6 * 104;
    struct row {
        const char* name;
        long stopat, openat, failat;
        sim::wiring wire;
        int status;
        std::string err;  // after the first line; %N: the words that hold the image
        bool enabled;
        int ewds;
    };
    const std::string broke = simseam::broke;
    const row rows[] = {
        {"stop in the first read", 1000, -1, -1, sim::wiring::chip, 130,
         "stopped by SIGINT with 0 of 256 words written from " + f + ", 0 of 256 verified\n", false, 0},
        {"stop between cells", writes + 10 * cell + 50, -1, -1, sim::wiring::chip, 130,
         "stopped by SIGINT with %N of 256 words written from " + f + ", 0 of 256 verified\n", false, 1},
        {"stop in the read back", writes + 256 * cell + 500, -1, -1, sim::wiring::chip, 130,
         "stopped by SIGINT with 256 of 256 words written from " + f + ", 0 of 256 verified\n", false, 1},
        {"port fails in the first read", -1, -1, 1000, sim::wiring::chip, 2,
         broke + "; stopped with 0 of 256 words written from " + f + ", 0 of 256 verified\n", false, 0},
        // The WRITE of cell 10 may not yet have gone out, or already have:
        // the seam does not say where in the run it failed.
        {"port fails between cells", -1, -1, writes + 10 * cell + 50, sim::wiring::chip, 2,
         broke + "; stopped with %N of 256 words written from " + f + " (word %N may also have been written)" +
             ", 0 of 256 verified, and the chip may be left write-enabled: nothing more can be sent to it (program"
             " the image again once the port works)\n",
         true, 0},
        // the WRITE of cell 10 went out and its cycle started, unseen
        {"port fails in the wait of a cell", -1, -1, writes + 10 * cell + 250, sim::wiring::chip, 2,
         broke + "; stopped with %L of 256 words written from " + f + " (word %L may also have been written)" +
             ", 0 of 256 verified, and the chip may be left write-enabled: nothing more can be sent to it (program"
             " the image again once the port works)\n",
         true, 0},
        {"cable pulled between cells", -1, writes + 10 * cell + 50, -1, sim::wiring::chip, 2,
         "no write cycle started on the port: DO stayed high through the first poll after writing word %N (check the"
         " chip's supply and DO's pin; a write-protected chip starts none)\nstopped with %N of 256 words written "
         "from " +
             f + ", 0 of 256 verified\n",
         true, 0},
        {"no chip", -1, -1, -1, sim::wiring::open, 2,
         "no chip answered on the port: DO was high where a chip sends the dummy 0 of a read in 256 of 256 reads"
         " (check the cable, the chip's supply, DO's pin, ORG and the chip's size); nothing was written\nstopped with 0"
         " of 256 words written from " +
             f + ", 0 of 256 verified\n",
         false, 0},
        {"DO held low", -1, -1, -1, sim::wiring::dolow, 2,
         "DO on the port never read 1 in 256 reads: the line is stuck low, or the chip holds only zeros (check DO's pin"
         " and the cable); nothing was written\nstopped with 0 of 256 words written from " +
             f + ", 0 of 256 verified\n",
         false, 0},
    };
    for (const row& c : rows) {
        sim::config k = logged();
        k.wire = c.wire;
        simseam w(k);
        w.stopat = c.stopat;
        w.openat = c.openat;
        w.failat = c.failat;
        outcome o = run({"--program", file}, w);
        int held = 0;  // the words that hold the image
        for (int i = 0; i < 256; ++i) held += w.c.mem[static_cast<std::size_t>(i)] == counting(i) ? 1 : 0;
        std::string err = c.err;
        for (std::size_t at; (at = err.find("%N")) != std::string::npos;) err.replace(at, 2, std::to_string(held));
        for (std::size_t at; (at = err.find("%L")) != std::string::npos;) err.replace(at, 2, std::to_string(held - 1));
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, "programming from " + file + "\n" + err) << c.name;
        EXPECT_EQ(w.c.enabled(), c.enabled) << c.name;
        // A port that failed, or a cable pulled, in the middle of an
        // operation leaves the chip as the last tick it saw.
        if (c.failat < 0 && c.openat < 0) {
            EXPECT_FALSE(w.c.selected()) << c.name;
        }
        const instructions in(w.c.log());
        EXPECT_EQ(in.ewds, c.ewds) << c.name;
        EXPECT_EQ(in.erase, 0) << c.name;
        if (c.wire == sim::wiring::chip) {
            EXPECT_EQ(in.write, held) << c.name << ": no cell written twice";
        }
        if (std::string(c.name).find("between") != std::string::npos) {
            EXPECT_GE(held, 10) << c.name;
            EXPECT_LE(held, 11) << c.name;
        }
        if (std::string(c.name).find("wait") != std::string::npos) {
            EXPECT_EQ(held, 11) << c.name;
        }
    }
    // A chip that is not the one named is told before anything is written.
    sim::config small = logged();
    small.member = *chip::find("93c46");
    simseam w(small);
    outcome o = run({"--program", file}, w);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "programming from " + file +
                         "\nthe chip answered after 6 address bits: a 93C46 in 16-bit organisation; set"
                         " EEPIO_CHIP=93c46; nothing was written\nstopped with 0 of 256 words written from " +
                         file + ", 0 of 256 verified\n");
    EXPECT_EQ(instructions(w.c.log()).ewen, 0);
}

// The tick of the transcript's n-th line (from 1) that starts with what.
long tickof(const std::string& log, const std::string& what, int n = 1) {
    for (std::size_t at = 0; (at = log.find("tick ", at)) != std::string::npos; at += 5) {
        const std::size_t colon = log.find(": ", at);
        if (log.compare(colon + 2, what.size(), what) == 0 && --n == 0) return std::stol(log.substr(at + 5));
    }
    return -1;
}

// A chip lost in a read-back, before or after the second write of a cell
// that did not take, is never taken for one that holds the image: an erased
// chip and a pulled cable read the same all-ones. A cable pulled in the
// second write of a cell names the instruction whose cycle did not start;
// one that runs out of polls names its erase; a stop there counts the cells
// the read-back found right, not all of them.
TEST_F(Program, TheReadBackAndTheSecondWriteAreChecked) {
    test::writefile(file, words(counting));
    const std::string f = file;
    auto three = [](int i) { return i == 7 || i == 100 || i == 255 ? 0x5555U : counting(i); };
    const std::string nochip =
        "no chip answered on the port: DO was high where a chip sends the dummy 0 of a read"
        " in 256 of 256 reads (check the cable, the chip's supply, DO's pin, ORG and the chip's"
        " size); the chip was not compared after writing\n";
    enum class at { nothing, lastread, retryerase, retrywrite, retrystop };
    struct row {
        const char* name;
        bool erase;  // --erase, else --program of counting
        std::int32_t stuck;
        at when;
        std::int32_t busyerase;  // of the chip's erase cycle
        std::string err;         // after the first line
    };
    const std::string heads =
        "the erase of word 100 ran out of polls with the chip on the port still showing busy"
        " (DO low): it ignores what it is sent until its cycle ends, the disabling of writes"
        " included, so the chip may be left write-enabled (check DO's pin and the chip's supply,"
        " then ";
    const row rows[] = {
        {"erase, pulled as the read-back starts", true, -1, at::lastread, 650,
         nochip + "stopped with 86 of 256 words written, 0 of 256 verified\n"},
        {"program, pulled as the read-back starts", false, -1, at::lastread, 650,
         nochip + "stopped with 3 of 256 words written from " + f + ", 0 of 256 verified\n"},
        {"erase, pulled as the last read-back starts", true, 99, at::lastread, 650,
         nochip + "stopped with 86 of 256 words written, 255 of 256 verified\n"},
        {"program, pulled as the last read-back starts", false, 100, at::lastread, 650,
         nochip + "stopped with 3 of 256 words written from " + f + ", 255 of 256 verified\n"},
        {"pulled before the second erase", false, 100, at::retryerase, 650,
         "no erase cycle started on the port: DO stayed high through the first poll after erasing word 100 (check"
         " the chip's supply and DO's pin; a write-protected chip starts none)\nstopped with 3 of 256 words written"
         " from " +
             f + ", 255 of 256 verified\n"},
        {"pulled before the second write", false, 100, at::retrywrite, 650,
         "no write cycle started on the port: DO stayed high through the first poll after writing word 100 (check"
         " the chip's supply and DO's pin; a write-protected chip starts none)\nstopped with 3 of 256 words written"
         " from " +
             f + ", 255 of 256 verified\n"},
        {"the second erase never ends", false, 100, at::nothing, 200000,
         heads + "program the image again)\nstopped with 3 of 256 words written from " + f + ", 255 of 256 verified\n"},
        {"stopped before the second erase", false, 100, at::retrystop, 650,
         "stopped by SIGINT with 3 of 256 words written from " + f + ", 255 of 256 verified\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        sim::config k = logged(c.stuck);
        k.busyerase = c.busyerase;
        auto before = [&](simseam& w) {
            if (c.erase) {
                for (int i = 0; i < 256; ++i) w.c.mem[static_cast<std::size_t>(i)] = i % 3 ? 0xFFFF : 0x0012;
            } else {
                fill(w, three);
            }
        };
        const std::vector<std::string> args =
            c.erase ? std::vector<std::string>{"--erase"} : std::vector<std::string>{"--program", file};
        // The same command with nothing pulled, for its ticks.
        simseam whole(k);
        before(whole);
        const outcome ref = run(args, whole);
        const std::string log = whole.c.log();
        simseam w(k);
        before(w);
        switch (c.when) {
        case at::nothing: break;
        case at::lastread: w.openat = whole.ticks - readticks; break;
        case at::retryerase: w.openat = tickof(log, "ERASE 100") - 1; break;
        case at::retrywrite: w.openat = tickof(log, "WRITE 100", 2) - 1; break;
        case at::retrystop: w.stopat = tickof(log, "EWEN", 2); break;
        }
        if (c.when != at::nothing) {
            ASSERT_GT(std::max(w.openat, w.stopat), 0) << log;
        }
        const outcome o = run(args, w);
        EXPECT_EQ(o.status, c.when == at::retrystop ? 128 + SIGINT : 2) << "after " << ref.err;
        EXPECT_EQ(o.err, (c.erase ? "erasing the chip\n" : "programming from " + f + "\n") + c.err);
        // Write-disabled wherever the chip saw the EWDS and could take it.
        EXPECT_EQ(w.c.enabled(), c.when == at::retryerase || c.when == at::retrywrite || c.when == at::nothing);
    }
}

// A chip still busy when the polls of a write run out ignores the EWDS that
// follows: the line says the chip may be left write-enabled. The cycle of
// that cell started, and the count has it.
TEST_F(Program, AWriteThatNeverEndsStopsIt) {
    test::writefile(file, words(counting));
    simseam w(sim::config{.busyerase = 200000, .busywrite = 200000});
    outcome o = run({"--program", file}, w);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "programming from " + file +
                         "\nthe write of word 0 ran out of polls with the chip on the port still showing busy (DO"
                         " low): it ignores what it is sent until its cycle ends, the disabling of writes included,"
                         " so the chip may be left write-enabled (check DO's pin and the chip's supply, then program"
                         " the image again)\nstopped with 1 of 256 words written from " +
                         file + ", 0 of 256 verified\n");
    EXPECT_EQ(w.c.mem[0], counting(0)) << "the cell whose cycle started holds the image";
}

// --erase is a program of an all-ones image: erased cells are not touched.
TEST_F(Program, EraseWritesOnesWhereTheyAreNot) {
    for (const char* name : {"93c66", "93c46x8"}) {
        const chip::geometry& g = *chip::find(name);
        sim::config k = logged();
        k.member = g;
        simseam w(k);
        for (int i = 0; i < g.cells; ++i) w.c.mem[static_cast<std::size_t>(i)] = i % 3 ? g.erased() : 0x0012;
        ::setenv("EEPIO_CHIP", name, 1);
        outcome o = run({"--erase"}, w);
        ::unsetenv("EEPIO_CHIP");
        const int zeros = (g.cells + 2) / 3;
        const std::string cells = std::to_string(g.cells), unit = g.org == 16 ? "words" : "bytes";
        EXPECT_EQ(o.status, 0) << name;
        EXPECT_EQ(o.err, "erasing the chip\nerased: " + std::to_string(zeros) + " of " + cells + " " + unit +
                             " written, all " + cells + " verified\n")
            << name;
        EXPECT_EQ(instructions(w.c.log()).write, zeros) << name;
        EXPECT_EQ(std::ranges::count(w.c.mem, g.erased()), g.cells) << name;
    }
}

// --verify reads the chip with the ticks of s and compares, as cmp does:
// 0 when it holds the image, 1 when it differs, 2 when no chip answered.
TEST_F(Program, VerifyListsWhatDiffers) {
    const std::string f = file;
    // The first 16 lines of a chip of zeros against a counting file, which
    // holds none there: every byte differs.
    std::string list;
    for (int at = 0; at < 256; at += 16) {
        char b[32];
        std::snprintf(b, sizeof b, "%08x  chip ", at);
        list +=
            b + std::string(" 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n          file ");
        std::string text;
        for (int k = 0; k < 16; ++k) {
            const unsigned v = k % 2 ? counting((at + k) / 2) >> 8 : counting((at + k) / 2) & 0xFF;
            std::snprintf(b, sizeof b, k == 8 ? "  %02x" : " %02x", v);
            list += b;
            text += v >= 0x20 && v <= 0x7e ? static_cast<char>(v) : '.';
        }
        list +=
            "  |" + text + "|\n                ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^  ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^   ^^^^^^^^^^^^^^^^\n";
    }
    struct row {
        const char* name;
        unsigned (*chip)(int);
        std::string bytes;
        sim::wiring wire;
        int status;
        std::string err;
    };
    auto first160 = [](int i) { return i < 160 ? 0U : counting(i); };
    auto two = [](int i) { return i == 3 || i == 200 ? 0x00A0U + static_cast<unsigned>(i) : counting(i); };
    const std::string image = words(counting);
    const row rows[] = {
        {"same", counting, image, sim::wiring::chip, 0, "all 256 words match " + f + "\n"},
        // cell 3 reads a3 00 where the file has 06 15, cell 200 68 01
        // where it has cb da: the bytes each differs in are marked.
        {"two", two, image, sim::wiring::chip, 1,
         "00000000  chip  03 12 04 13 05 14 a3 00  07 16 08 17 09 18 0a 19  |................|\n"
         "          file  03 12 04 13 05 14 06 15  07 16 08 17 09 18 0a 19  |................|\n"
         "                                  ^^ ^^                                  ^^\n"
         "00000190  chip  68 01 cc db cd dc ce dd  cf de d0 df d1 e0 d2 e1  |h...............|\n"
         "          file  cb da cc db cd dc ce dd  cf de d0 df d1 e0 d2 e1  |................|\n"
         "                ^^ ^^                                              ^^\n"
         "2 of 256 words differ from " +
             f + "\n"},
        {"a hundred and sixty", first160, image, sim::wiring::chip, 1,
         list + "and 4 more lines that differ\n160 of 256 words differ from " + f + "\n"},
        {"short", counting, image.substr(0, 510), sim::wiring::chip, 1,
         f +
             " holds 510 bytes, fewer than the 512 of a 93c66 image: the rest counts as ff\n"
             "000001f0  chip  fb 0a fc 0b fd 0c fe 0d  ff 0e 00 10 01 11 02 12  |................|\n"
             "          file  fb 0a fc 0b fd 0c fe 0d  ff 0e 00 10 01 11 ff ff  |................|\n"
             "                                                           ^^ ^^                 ^^\n"
             "1 of 256 words differ from " +
             f + "\n"},
        {"long", counting, image + "x", sim::wiring::chip, 0,
         f +
             " holds 513 bytes, more than the 512 of a 93c66 image: the bytes after them are left out\nall 256 words "
             "match " +
             f + "\n"},
        {"no chip", counting, image, sim::wiring::open, 2,
         "no chip answered on the port: DO was high where a chip sends the dummy 0 of a read in 256 of 256 reads"
         " (check the cable, the chip's supply, DO's pin, ORG and the chip's size); the chip was not compared with " +
             f + "\n"},
    };
    for (const row& c : rows) {
        simseam w(sim::config{.wire = c.wire, .logging = true});
        fill(w, c.chip);
        test::writefile(file, c.bytes);
        const bool odd = c.bytes.size() != 512;
        outcome o = odd ? run({"--format=raw", "--verify", file}, w) : run({"--verify", file}, w);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, "verifying against " + file + "\n" + c.err) << c.name;
        EXPECT_EQ(w.ticks, readticks) << c.name << ": the ticks of s";
        EXPECT_EQ(instructions(w.c.log()).ewen, 0) << c.name;
    }
    simseam w;
    w.stopat = 5000;
    outcome o = run({"--verify", file}, w);
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.err,
              "verifying against " + file + "\nstopped by SIGINT: the chip was not compared with " + file + "\n");
    EXPECT_EQ(w.ticks, 20 * 252) << "the read in progress ran to its end";
    // A port that fails in the middle (a cable unplugged): its own line, and
    // what was not done, as the last line.
    simseam gone;
    gone.failat = 5000;
    o = run({"--verify", file}, gone);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "verifying against " + file + "\n" + simseam::broke + "; the chip was not compared with " + file + "\n");
}

// The ticks of a program on a chip whose cycle is 650 ticks: close to the
// floor of the cycles, the WRITE slots and two whole reads; far fewer than
// a load; and of one that writes nothing, the two reads alone.
TEST_F(Program, TicksNearTheFloor) {
    test::writefile(file, words(counting));
    const sim::config k{.busyerase = 650, .busywrite = 650};
    simseam all(k);
    fill(all, [](int i) { return ~counting(i) & 0xFFFF; });
    ASSERT_EQ(run({"--program", file}, all).status, 0);
    simseam same(k);
    fill(same, counting);
    ASSERT_EQ(run({"--program", file}, same).status, 0);
    simseam load(k);
    ASSERT_EQ(run({"l", file}, load).status, 0);
    const long floor = 256 * 650 + 256 * 27 * 6 + 2 * readticks;
    EXPECT_LE(all.ticks * 10, floor * 12) << all.ticks << " against a floor of " << floor;
    EXPECT_GE(load.ticks, 20 * all.ticks) << load.ticks << " against " << all.ticks;
    EXPECT_EQ(same.ticks, 2 * readticks);
}

}  // namespace
