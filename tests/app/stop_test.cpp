// A stop asked for by a signal ends a save or a load between two chip
// operations, never inside one; a stopped or failed save leaves no
// incomplete image.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/stop.h"
#include "sim/eeprom.h"
#include "tests/support/program.h"
#include "tests/support/whole.h"
#include "whole/load.h"
#include "whole/read.h"

namespace {

// The simulated chip on the wire. On tick at, a stop is asked for (as by
// Ctrl-C), or the seam fails from then on (as a device that went away).
struct onwire : bus::tickseam {
    sim::eeprom c;
    long ticks = 0;
    long at;
    bool fails;
    explicit onwire(long tick, bool failing = false) : at(tick), fails(failing) {}
    void out(std::uint8_t w) override {
        if (fails && ticks >= at) {
            ++ticks;
            throw bus::fault("/dev/parport0: cannot write the data register: no such device");
        }
        if (ticks++ == at) app::stopsignal = SIGINT;
        c.out(w);
    }
    std::uint8_t in() override { return c.in(); }
};

// Runs a save or a load that must be stopped; what it threw, or a failure
// and done = -1 when it ran to its end.
chip::interrupted stopped(const std::function<void()>& command) {
    try {
        command();
    } catch (const chip::interrupted& e) {
        return e;
    }
    ADD_FAILURE() << "not stopped";
    return {0, -1};
}

struct Stop : testing::Test {
    test::tempdir dir;
    std::string file = dir.path("image.bin");
    ~Stop() override { app::stopsignal = 0; }
};

TEST_F(Stop, SaveFinishesTheReadInProgressAndLeavesNoImage) {
    constexpr long wordticks = 252;
    for (long at : {0L, 100 * wordticks + 10, 256 * wordticks - 1}) {
        app::stopsignal = 0;
        onwire seam(at);
        chip::interrupted e =
            stopped([&] { test::saveto(seam, file.c_str(), chip::defaultchip, files::realdisk(), &app::stopsignal); });
        EXPECT_EQ(e.sig, SIGINT);
        EXPECT_EQ(e.done, at / wordticks + 1);
        EXPECT_EQ(seam.ticks, (at / wordticks + 1) * wordticks) << "the read in progress ran to its end";
        EXPECT_FALSE(seam.c.selected());
        EXPECT_FALSE(test::exists(file)) << "a new image that is not complete is removed";
    }
    // A stop before the first read: not one tick.
    app::stopsignal = SIGINT;
    onwire early(-1);
    EXPECT_THROW(test::saveto(early, file.c_str(), chip::defaultchip, files::realdisk(), &app::stopsignal),
                 chip::interrupted);
    EXPECT_EQ(early.ticks, 0);
    EXPECT_FALSE(test::exists(file));

    // An old image stays as it was.
    test::writefile(file, "old");
    app::stopsignal = 0;
    onwire seam(5000);
    EXPECT_THROW(test::saveto(seam, file.c_str(), chip::defaultchip, files::realdisk(), &app::stopsignal),
                 chip::interrupted);
    EXPECT_EQ(test::readfile(file), "old");
}

TEST_F(Stop, LoadFinishesTheWriteInProgress) {
    std::string bytes;
    for (int i = 0; i < chip::defaultchip.bytes(); ++i) bytes += static_cast<char>(i % 251);
    test::writefile(file, bytes);
    // A word takes some 33000 ticks: stop in word 0's pause, in the middle
    // of the load, near its end.
    for (long at : {15000L, 200000L, 8400000L}) {
        app::stopsignal = 0;
        onwire seam(at);
        std::vector<std::uint16_t> before = seam.c.mem;
        chip::interrupted e = stopped(
            [&] { test::loadfrom(seam, file.c_str(), chip::defaultchip, files::realdisk(), {}, &app::stopsignal); });
        ASSERT_GT(e.done, 0);
        ASSERT_LT(e.done, 256);
        // Every word holds its old or its new value, and the written ones
        // are exactly the words reported.
        for (int i = 0; i < 256; ++i) {
            const auto cell = static_cast<std::size_t>(i);
            std::uint16_t loaded = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * cell]) |
                                                              static_cast<unsigned char>(bytes[2 * cell + 1]) << 8);
            EXPECT_EQ(seam.c.mem[cell], i < e.done ? loaded : before[cell]) << "word " << i;
        }
        EXPECT_FALSE(seam.c.selected());
        EXPECT_FALSE(seam.c.enabled()) << "the chip is left write-disabled";
    }
    app::stopsignal = SIGINT;
    onwire early(-1);
    EXPECT_EQ(stopped([&] {
                  test::loadfrom(early, file.c_str(), chip::defaultchip, files::realdisk(), {}, &app::stopsignal);
              }).done,
              0);
    EXPECT_EQ(early.ticks, 0);
}

TEST_F(Stop, APortThatFailsEndsASaveWithoutAnImage) {
    for (const std::string& before : {std::string(), std::string("old image")}) {
        if (!before.empty()) test::writefile(file, before);
        onwire seam(30000, true);
        EXPECT_THROW(test::saveto(seam, file.c_str()), bus::fault);
        EXPECT_EQ(seam.ticks, 30001) << "nothing more is sent";
        EXPECT_EQ(test::exists(file), !before.empty());
        if (!before.empty()) {
            EXPECT_EQ(test::readfile(file), before);
        }
    }
}

}  // namespace

namespace {

// The built program, stopped by a signal in the middle of a slow load.
TEST(StopCommand, SignalInTheMiddleOfALoadEndsItAfterAWholeWord) {
    struct row {
        int sig;
        const char* name;
    };
    const row rows[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    for (const row& c : rows) {
        test::tempdir dir;
        std::string chip = dir.path("chip.bin"), file = dir.path("image.bin");
        std::string old(512, '\x5A'), loaded;
        for (int i = 0; i < 512; ++i) loaded += static_cast<char>(i * 3);
        test::writefile(chip, old);
        test::writefile(file, loaded);
        // A chip that takes 100000 ticks to program: the load lasts seconds.
        std::string log = dir.path("transcript");
        test::proc p({"l", file}, {{"EEPIO_PORT", "sim,busy=100000,log=" + log + ":" + chip}});
        ASSERT_TRUE(p.waitfor("loading from"));
        usleep(150000);  // into the middle of the load, some words written
        p.signal(c.sig);
        test::result r = p.wait();
        EXPECT_EQ(r.status, 128 + c.sig);
        // The shell sees a death by the signal, so a loop over eepio stops
        // too.
        EXPECT_EQ(r.signal, c.sig) << "ended by the signal, not by exit(" << r.status << ")";
        const std::string head = "loading from " + file + "\nstopped by " + c.name + ": ";
        ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
        int done = std::stoi(r.err.substr(head.size()));
        EXPECT_EQ(r.err, head + std::to_string(done) + " of 256 words written from " + file + "\n");
        EXPECT_LT(done, 256);
        std::string cells = test::readfile(chip);
        ASSERT_EQ(cells.size(), 512U);
        const auto written = static_cast<std::size_t>(2 * done);
        EXPECT_EQ(cells.substr(0, written), loaded.substr(0, written));
        EXPECT_EQ(cells.substr(written), old.substr(written));
        // No instruction was cut short, and the last one disabled writing.
        std::string transcript = test::readfile(log);
        EXPECT_EQ(transcript.find("cut short"), std::string::npos) << transcript;
        if (done > 0) {
            EXPECT_TRUE(transcript.ends_with(": EWDS\n")) << transcript;
        }
    }
}

// Every signal whose default ends the program, but SIGKILL and the ones a
// crash raises, stops a save between two reads and takes its temporary
// file away.
TEST(StopCommand, TheLessKnownTerminatingSignalsStopASaveLikeCtrlC) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), file = dir.path("image.bin");
    test::writefile(chip, std::string(512, '\x42'));
    struct row {
        int sig;
        const char* name;
    };
    const row rows[] = {{SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"}, {SIGPWR, "SIGPWR"}, {SIGSTKFLT, "SIGSTKFLT"}};
    for (const row& c : rows) {
        test::writefile(file, "old image");
        test::proc p({"s", file}, {{"EEPIO_PORT", "sim,pace=20000,log=" + dir.path("t") + ":" + chip}});
        ASSERT_TRUE(p.waitfor("saving to"));
        usleep(100000);
        p.signal(c.sig);
        test::result r = p.wait();
        EXPECT_EQ(r.signal, c.sig) << c.name;
        EXPECT_EQ(r.err,
                  "saving to " + file + "\nstopped by " + c.name + ": the chip image was not saved to " + file + "\n");
        EXPECT_EQ(test::readfile(file), "old image");
        EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{}) << c.name;
        std::string transcript = test::readfile(dir.path("t"));
        EXPECT_TRUE(transcript.ends_with(": 4242\n")) << "the last read ran to its end: " << transcript;
        for (const std::string& n : test::leftovers(dir.path(""))) ::unlink(dir.path(n).c_str());
    }
}

// A signal whose default dumps core ends eepio by itself all the same, but
// without a core file, even where the limit allows one, whether the system
// writes cores to a file or hands them to a program.
TEST(StopCommand, ASignalThatWouldDumpCoreLeavesNone) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), file = dir.path("image.bin");
    test::writefile(chip, std::string(512, '\x42'));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
    struct rlimit any = before;
    any.rlim_cur = any.rlim_max;
    if (any.rlim_cur == 0) GTEST_SKIP() << "no core file is allowed here";
    for (int sig : {SIGQUIT, SIGXCPU}) {
        // eepio starts with the core limit raised and in the folder that
        // would take a core file.
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(::chdir(dir.path("").c_str()), 0);
        ASSERT_EQ(::setrlimit(RLIMIT_CORE, &any), 0);
        test::proc p({"s", file}, {{"EEPIO_PORT", "sim,pace=20000:" + chip}});
        ::setrlimit(RLIMIT_CORE, &before);
        ASSERT_EQ(::chdir(here), 0);
        ASSERT_TRUE(p.waitfor("saving to"));
        p.signal(sig);
        test::result r = p.wait();
        EXPECT_EQ(r.signal, sig) << r.err;
        EXPECT_FALSE(r.core) << strsignal(sig);
        for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) {
            EXPECT_FALSE(e.path().filename().string().starts_with("core")) << e.path();
        }
    }
}

// Under nohup a hang-up goes on being ignored; Ctrl-C still stops the load.
TEST(StopCommand, ASignalIgnoredAtTheStartStaysIgnored) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), file = dir.path("image.bin");
    test::writefile(file, "");
    test::proc p({"l", file}, {{"EEPIO_PORT", "sim,pace=1000:" + chip}}, false, SIGHUP);
    ASSERT_TRUE(p.waitfor("loading from"));
    p.signal(SIGHUP);
    usleep(100000);
    p.signal(SIGINT);
    test::result r = p.wait();
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_NE(r.err.find("stopped by SIGINT: "), std::string::npos) << r.err;
}

TEST(StopCommand, CtrlCInTheMiddleOfASaveLeavesNoImage) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin");
    test::writefile(chip, std::string(512, '\x42'));
    struct row {
        std::string name, before;  // no file before, or an old image
    };
    for (const row& c : {row{"new.bin", ""}, row{"old.bin", "old image"}}) {
        std::string file = dir.path(c.name);
        if (!c.before.empty()) test::writefile(file, c.before);
        // 20 microseconds a tick: the save's 64512 ticks last over a second.
        test::proc p({"s", file}, {{"EEPIO_PORT", "sim,pace=20000,log=" + dir.path("t") + ":" + chip}});
        ASSERT_TRUE(p.waitfor("saving to"));
        usleep(100000);
        p.signal(SIGINT);
        test::result r = p.wait();
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.err, "saving to " + file + "\nstopped by SIGINT: the chip image was not saved to " + file + "\n");
        EXPECT_EQ(test::exists(file), !c.before.empty());
        if (!c.before.empty()) {
            EXPECT_EQ(test::readfile(file), c.before);
        }
        std::string transcript = test::readfile(dir.path("t"));
        EXPECT_EQ(transcript.find("cut short"), std::string::npos) << transcript;
        EXPECT_TRUE(transcript.ends_with(": 4242\n")) << "the last read ran to its end: " << transcript;
        EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{}) << "no temporary file is left";
    }
}

// --sum stopped in its read prints no fingerprint of the cells read so far.
TEST(StopCommand, CtrlCInTheMiddleOfASumPrintsNoFingerprint) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin");
    test::writefile(chip, std::string(512, '\x42'));
    // 20 microseconds a tick: the read's 64512 ticks last over a second.
    test::proc p({"--sum"}, {{"EEPIO_PORT", "sim,pace=20000,log=" + dir.path("t") + ":" + chip}});
    usleep(300000);
    p.signal(SIGINT);
    test::result r = p.wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "stopped by SIGINT: no fingerprint was made\n");
    EXPECT_EQ(r.out, "");
    const std::string transcript = test::readfile(dir.path("t"));
    EXPECT_EQ(transcript.find("cut short"), std::string::npos) << transcript;
    EXPECT_TRUE(transcript.ends_with(": 4242\n")) << "the last read ran to its end: " << transcript;
}

}  // namespace

namespace {

// Streams that close, and descriptors that were never open, never end the
// program in the middle of an instruction nor send its messages astray.
struct Streams : testing::Test {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), log = dir.path("transcript");
    std::string port(const std::string& options) const {
        return "EEPIO_PORT=sim" + options + ",log=" + log + ":" + chip;
    }
    // The shell runs eepio as the first command of line; its exit status and
    // standard error come back through files.
    test::result sh(const std::string& env, const std::string& args, const std::string& tail) const {
        std::string cmd =
            "{ env " + env + " " + EEPIO_BINARY + " " + args + "; echo $? >" + dir.path("status") + "; } " + tail;
        test::shell(cmd);
        test::result r;
        r.status = std::stoi(test::readfile(dir.path("status")));
        r.err = test::readfile(dir.path("err"));
        return r;
    }
};

TEST_F(Streams, APipeThatClosesIsAWriteErrorNotADeath) {
    struct row {
        std::string env, args, tail, err;
    };
    const row rows[] = {
        // the image into a pipe whose reader is gone
        {port(",pace=3000"), "s /dev/stdout 2>" + dir.path("err"), "| true",
         "saving to /dev/stdout\ncannot write /dev/stdout: broken pipe\n"},
        // the trace into a reader that stops after one byte
        {port("") + " EEPIO_TRACE=/dev/stdout", "w 5 1 2 2>" + dir.path("err"), "| head -c 1 >/dev/null",
         "cannot write trace /dev/stdout: broken pipe\n"},
        // standard error into a pipe that closes before the erase time-out
        // of a chip whose cycle outlasts the polls
        {port(",busy=200000,pace=1000"), "w 5 1 2 2>&1 >/dev/null", "| true", ""},
    };
    for (const row& c : rows) {
        test::writefile(dir.path("err"), "");
        test::result r = sh(c.env, c.args, c.tail);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        std::string transcript = test::readfile(log);
        if (c.args[0] == 'w') {
            EXPECT_TRUE(transcript.ends_with(": EWDS\n")) << "the write cycle ran to its end: " << transcript;
        }
    }
}

TEST_F(Streams, ClosedDescriptorsGetNothingOfOurs) {
    // With 0, 1 and 2 closed, the trace would be opened as one of them and
    // take the report.
    std::string trace = dir.path("r5.vcd");
    test::result r = sh(port("") + " EEPIO_TRACE=" + trace, "r 5 <&- >&- 2>&-", "");
    EXPECT_EQ(r.status, 2) << "the report reached no one";
    std::string dump = test::readfile(trace);
    EXPECT_TRUE(dump.starts_with("$version eepio $end\n")) << dump.substr(0, 80);
    EXPECT_TRUE(dump.ends_with("\n#252\n")) << dump.substr(dump.size() > 80 ? dump.size() - 80 : 0);
    EXPECT_EQ(dump.find("read:"), std::string::npos);
}

// A report on a descriptor that was closed at the start reaches no one, as
// one that cannot be written: the command runs, and its status says so.
// Nothing to report is no failure.
TEST_F(Streams, AReportOnAClosedDescriptorEndsWithStatusTwo) {
    const std::string image = dir.path("image.bin");
    struct row {
        std::string args;
        int status;
        std::string err;  // standard error when it is not the closed one
    };
    const row rows[] = {
        {"r 5 2>&-", 2, ""},
        {"w 5 1 2 2>&-", 2, ""},
        {"s " + image + " 2>&-", 2, ""},
        {"l " + image + " 2>&-", 2, ""},
        {"--probe 2>&-", 2, ""},
        {"x 2>&-", 2, ""},  // refused, where no one hears it
        {"2>&-", 1, ""},
        {"--help >&- 2>" + dir.path("err"), 2, "cannot write to standard output: bad file descriptor\n"},
        {"--version >&- 2>" + dir.path("err"), 2, "cannot write to standard output: bad file descriptor\n"},
    };
    test::writefile(chip, std::string(512, '\x5A'));
    for (const row& c : rows) {
        test::writefile(dir.path("err"), "");
        test::result r = sh(port(""), c.args, "");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // The commands ran all the same: the word written, saved and loaded.
    std::string cells = test::readfile(chip);
    EXPECT_EQ(cells, std::string(10, '\x5A') + "\x02\x01" + std::string(500, '\x5A'));
    EXPECT_EQ(test::readfile(image), cells);
}

// A comparison whose report is lost (standard error on a full disk, closed,
// or a file past the size limit) ends with status 2 whatever it found: 1
// would tell a script that the report of a difference was given. The chip
// differs from the file in every word, and none of its cells is blank.
TEST_F(Streams, AComparisonWhoseReportIsLostEndsWithStatusTwo) {
    const std::string image = dir.path("image.bin"), err = dir.path("err");
    test::writefile(image, std::string(512, '\0'));
    const std::string verify = "--verify " + image;
    // No transcript, whose own write would meet the size limit.
    const std::string port = "EEPIO_PORT=sim:" + chip;
    struct row {
        std::string limit, command, redirect;
    };
    const row rows[] = {
        {"", verify, " 2>/dev/full"},
        {"", verify, " 2>&-"},
        // The limit is set in a shell of its own: the one that writes the
        // status file keeps none. 512 bytes take a part of the report only.
        {"ulimit -f 1; ", verify, " 2>" + err},
        {"", "--blank", " 2>/dev/full"},
        {"", "--blank", " 2>&-"},
    };
    for (const row& c : rows) {
        test::writefile(chip, std::string(512, '\x5A'));
        test::shell("(" + c.limit + "exec env " + port + " " + EEPIO_BINARY + " " + c.command + c.redirect +
                    "); echo $? >" + dir.path("status"));
        EXPECT_EQ(std::stoi(test::readfile(dir.path("status"))), 2) << c.limit << c.command << c.redirect;
        EXPECT_EQ(test::readfile(chip), std::string(512, '\x5A')) << c.command << c.redirect;
    }
    // Written, the reports give the status of what was found.
    test::result r = sh(port, verify + " 2>" + err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_GT(r.err.size(), 512U) << "the limit above cuts the report short";
    EXPECT_EQ(sh(port, "--blank 2>" + err, "").status, 1);
}

// /dev/null only holds the place of a descriptor that was closed: named as
// the image, the descriptor is still a closed one, not an empty file that
// would erase the whole chip, nor a sink that swallows the backup.
TEST_F(Streams, AClosedDescriptorNamedAsTheImageIsNoFile) {
    const std::string cells(512, '\x5A');
    struct row {
        std::string args, err;  // err "": standard error is the one closed
    };
    const row rows[] = {
        {"l /dev/stdin <&-", "loading from /dev/stdin\ncannot open /dev/stdin: no such file or directory\n"},
        {"s /dev/stdout >&-", "saving to /dev/stdout\ncannot create /dev/stdout: no such file or directory\n"},
        {"s /dev/fd/1 >&-", "saving to /dev/fd/1\ncannot create /dev/fd/1: no such file or directory\n"},
        {"l /dev/stderr 2>&-", ""},
        {"s /dev/stderr 2>&-", ""},
    };
    for (const row& c : rows) {
        test::writefile(chip, cells);
        test::writefile(dir.path("err"), "");
        test::result r = sh(port(""), c.args + (c.err.empty() ? "" : " 2>" + dir.path("err")), "");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(test::readfile(chip), cells) << c.args;
        EXPECT_EQ(test::readfile(log), "") << "not one instruction: " << c.args;
    }
}

// A file-size limit (ulimit -f) is a write error like a full disk, not a
// death in the middle of an instruction: the trace is given up, the write
// runs to its end, and its report gives way to the trace's failure.
TEST_F(Streams, AFileSizeLimitIsAWriteErrorNotADeath) {
    const std::string trace = dir.path("w5.vcd");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;  // the trace's header, not the write's ticks
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    test::proc p({"w", "5", "1", "2"}, {{"EEPIO_PORT", "sim,log=" + log + ":" + chip}, {"EEPIO_TRACE", trace}});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    test::result r = p.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cannot write trace " + trace + ": file too large\n");
    EXPECT_TRUE(test::readfile(log).ends_with(": EWDS\n")) << "the write cycle ran to its end";
    EXPECT_EQ(test::readfile(chip).substr(10, 2), "\x02\x01");
}

TEST_F(Streams, AReportThatCannotBeWrittenEndsWithStatusTwoAfterTheCommand) {
    test::result r = sh(port(""), "w 5 1 2 2>/dev/full", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(test::readfile(log).ends_with(": EWDS\n"));
    EXPECT_EQ(test::readfile(chip).substr(10, 2), "\x02\x01") << "the word was written";
}

// Ctrl-C while the open of a FIFO blocks stops the command at once, as any
// stop does.
TEST_F(Streams, CtrlCWhileAFifoOpenBlocksIsAStop) {
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string line;
    };
    const row rows[] = {
        {{{"EEPIO_PORT", "sim:" + chip}, {"EEPIO_TRACE", fifo}}, {"r", "5"}, "stopped by SIGINT\n"},
        {{{"EEPIO_PORT", "sim:" + fifo}}, {"w", "5", "1", "2"}, "stopped by SIGINT: word 5 was not written\n"},
        {{{"EEPIO_PORT", "sim,log=" + fifo + ":" + chip}}, {"r", "5"}, "stopped by SIGINT\n"},
    };
    for (const row& c : rows) {
        test::proc p(c.args, c.env);
        usleep(200000);
        p.signal(SIGINT);
        test::result r = p.wait();
        EXPECT_EQ(r.signal, SIGINT) << r.err;
        EXPECT_EQ(r.err, c.line);
    }
}

}  // namespace

namespace {

// A trace whose reader has stopped reading blocks the dump's write in the
// middle of a chip operation; Ctrl-C must still end the command after that
// operation, not wait for the reader.
TEST(StopCommand, CtrlCWhileTheTraceCannotBeWrittenIsAStop) {
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), fifo = dir.path("fifo"), file = dir.path("image.bin");
    std::string log = dir.path("transcript");
    test::writefile(chip, std::string(512, '\x42'));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::proc p({"s", file}, {{"EEPIO_PORT", "sim,log=" + log + ":" + chip}, {"EEPIO_TRACE", fifo}});
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(p.waitfor("saving to"));
    usleep(200000);  // the dump fills the pipe within the first reads
    p.signal(SIGINT);
    usleep(500000);
    ::close(reader);  // lets a command that waited for the reader go on
    test::result r = p.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, "saving to " + file + "\nstopped by SIGINT: the chip image was not saved to " + file +
                         "\ncannot write trace " + fifo + ": interrupted system call\n")
        << "the trace was given up at the stop, not when its reader went";
    std::string transcript = test::readfile(log);
    EXPECT_EQ(transcript.find("cut short"), std::string::npos) << transcript;
    EXPECT_FALSE(test::exists(file));
}

}  // namespace
