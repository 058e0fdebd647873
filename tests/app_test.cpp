// The command front end in-process: every way a command ends, with its
// lines and exit status, on a simulated chip that can be stopped or made to
// fail.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "chip/stop.h"
#include "sim/eeprom.h"

namespace {

// The simulated chip on the wire. On tick stopat a stop is asked for, as by
// Ctrl-C; finish() fails when told to.
struct wire : port::seam {
    sim::eeprom c;
    long ticks = 0;
    long stopat = -1;
    std::vector<int> raiseat;  // signals raised on tick stopat instead
    bool failfinish = false;
    void out(std::uint8_t w) override {
        if (ticks++ == stopat) {
            if (raiseat.empty()) chip::stopsignal = SIGINT;
            for (int sig : raiseat) std::raise(sig);
        }
        c.out(w);
    }
    std::uint8_t in() override { return c.in(); }
    bool stopinfinish = false;
    void finish() override {
        if (stopinfinish) chip::stopsignal = SIGTERM;
        if (failfinish) throw port::fault("/dev/parport0: cannot release the port: no such device");
    }
};

struct outcome {
    int status;
    std::string err;
};

outcome run(std::vector<std::string> args, wire& w) {
    args.insert(args.begin(), "eepio");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    chip::stopsignal = 0;
    testing::internal::CaptureStderr();
    int status = app::run(static_cast<int>(argv.size()), argv.data(), [&] {
        struct borrowed : port::seam {
            wire& w;
            explicit borrowed(wire& x) : w(x) {}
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
        wire w;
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
    wire w;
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
    wire w;
    w.stopinfinish = true;
    outcome o = run({"w", "5", "1", "2"}, w);
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_EQ(o.err, "write:    5:  1  2\nstopped by SIGTERM after the command had run to its end\n");
}

}  // namespace
