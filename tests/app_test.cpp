// The command front end in-process: every way a command ends, with its
// lines and exit status, on a simulated chip that can be stopped or made to
// fail.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "chip/chip.h"
#include "chip/stop.h"
#include "run.h"
#include "sim/eeprom.h"

namespace {

// The simulated chip behind a seam. On tick stopat a stop is asked for, as by
// Ctrl-C; finish() fails when told to. From tick openat on the cable is
// pulled (the chip sees nothing, DO floats high); from tick failat on the
// port fails, and finish() says so again, as the ppdev seam does.
struct simseam : port::tickseam {
    sim::eeprom c;
    long ticks = 0;
    long stopat = -1;
    std::vector<int> raiseat;  // signals raised on tick stopat instead
    long openat = -1;
    long failat = -1;
    bool failfinish = false;
    static constexpr const char* broke = "/dev/parport0: cannot write the data register: no such device";
    void out(std::uint8_t w) override {
        if (failat >= 0 && ticks >= failat) throw port::fault(broke);
        if (ticks++ == stopat) {
            if (raiseat.empty()) chip::stopsignal = SIGINT;
            for (int sig : raiseat) std::raise(sig);
        }
        if (openat < 0 || ticks <= openat) c.out(w);
    }
    std::uint8_t in() override { return openat >= 0 && ticks > openat ? std::uint8_t{0xFF} : c.in(); }
    bool stopinfinish = false;
    void finish() override {
        if (stopinfinish) chip::stopsignal = SIGTERM;
        if (failat >= 0 && ticks >= failat) throw port::fault(broke);
        if (failfinish) throw port::fault("/dev/parport0: cannot release the port: no such device");
    }
};

struct outcome {
    int status;
    std::string err;
};

outcome run(std::vector<std::string> args, simseam& w) {
    args.insert(args.begin(), "eepio");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    chip::stopsignal = 0;
    testing::internal::CaptureStderr();
    int status = app::start(static_cast<int>(argv.size()), argv.data(), [&] {
        struct borrowed : port::tickseam {
            simseam& w;
            explicit borrowed(simseam& x) : w(x) {}
            void out(std::uint8_t v) override { w.out(v); }
            std::uint8_t in() override { return w.in(); }
            void finish() override { w.finish(); }
        };
        return std::make_unique<borrowed>(w);
    });
    std::string err = testing::internal::GetCapturedStderr();
    chip::stopsignal = 0;
    return {status, err};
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
        {{"r", "5"}, -1, true, 2, "read:     5: ff ff\n" + gone, 252},
        {{"w", "5", "1", "2"}, -1, true, 2, "write:    5:  1  2\n" + gone, -1},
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
    const std::string checkerase = " (check the cable, the chip's supply, pin 12, ORG and the chip's size)";
    const row rows[] = {
        // the cable pulled before the last word
        {-1, 255 * word, -1, 2,
         "no erase cycle started on the port: DO stayed high through the first poll after erasing word 255" +
             checkerase + "; the load stopped with 255 of 256 words written from " + file,
         255, false},
        // Ctrl-C during the last word: the load's end did not come yet
        {255 * word + 100, -1, -1, 130, "stopped by SIGINT: 256 of 256 words written from " + file, 256, false},
        // the port failing in the pause after the EWEN of word 3
        {-1, -1, 3 * word + 5000, 2,
         std::string(simseam::broke) + "; the load stopped with 3 of 256 words written from " + file +
             ", and the chip may be left write-enabled: nothing more can be sent to it (load the image again once the"
             " port works)",
         3, true},
        // the port failing in the pause after the first EWEN: nothing written
        {-1, -1, 5000, 2,
         std::string(simseam::broke) + "; the load stopped with 0 of 256 words written from " + file +
             ", and the chip may be left write-enabled: nothing more can be sent to it (load the image again once the"
             " port works)",
         0, true},
    };
    for (const row& c : rows) {
        simseam w;
        w.stopat = c.stopat;
        w.openat = c.openat;
        w.failat = c.failat;
        outcome o = run({"l", file}, w);
        EXPECT_EQ(o.status, c.status) << c.err;
        EXPECT_EQ(o.err, "loading from " + file + "\n" + c.err + "\n");
        for (int i = 0; i < 256; ++i) EXPECT_EQ(w.c.mem[static_cast<std::size_t>(i)], i < c.written ? 0x5A5A : 0xFFFF) << i;
        EXPECT_EQ(w.c.enabled(), c.enabled);
        if (c.failat >= 0) {
            EXPECT_EQ(w.ticks, c.failat) << "nothing more is sent after the failure";
        }
    }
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

}  // namespace
