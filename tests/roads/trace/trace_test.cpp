// The waveform trace: the dump it writes, that the wire sees the same ticks
// with it, its failures; and a traced run of the built program, read back
// with sigrok-cli.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/wire.h"
#include "chip/chip.h"
#include "roads/trace/trace.h"
#include "sim/eeprom.h"
#include "tests/support/fakeos.h"
#include "tests/support/program.h"
#include "tests/support/wave.h"

namespace {

using test::readfile;

// What reached the seam behind the trace. It outlives the seam, which the
// trace owns.
struct reached {
    // One entry per tick in each vector: the bytes written to the data register and the status
    // bytes handed back, in tick order.
    std::vector<std::uint8_t> written, read;
    bool finished = false;
};

// A seam of single ticks that logs what passes and answers from a script. It stands behind the
// trace, or alone as the reference to compare with.
class probe : public bus::tickseam {
public:
    // The script gets the number of the tick, counted from 0. A null failure means that finish
    // succeeds; otherwise finish throws a fault with that text.
    probe(reached& w, std::function<std::uint8_t(std::size_t)> s, const char* failure = nullptr)
        : log(w), status(std::move(s)), finishfault(failure) {}
    void out(std::uint8_t v) override { log.written.push_back(v); }
    std::uint8_t in() override {
        // The size of the log before the push is the index of this read, so the first call asks
        // the script for tick 0.
        std::uint8_t r = status(log.read.size());
        log.read.push_back(r);
        return r;
    }
    void finish() override {
        // Noted before the throw, so a test can tell that finish was reached even when it fails.
        log.finished = true;
        if (finishfault) throw bus::fault(finishfault);
    }

private:
    reached& log;
    std::function<std::uint8_t(std::size_t)> status;
    const char* finishfault;
};

// A dump read back tick by tick: the lines of each tick as port bits (CS,
// SK, DI of the data register, DO in bit 5), from the first timestamp up to
// the closing one.
struct replay {
    std::vector<std::string> names;  // in the order of the $var lines
    std::vector<std::uint8_t> ticks;
    bool ok = true;  // every line understood, timestamps rising from 0
};

// Reads the header up to $enddefinitions, then the body, where now holds the current levels. A
// timestamp closes the span before it: with CS and DI high since #0, the line #3 appends three
// ticks of 0x05. Changes after the last timestamp add nothing, so a dump that was not closed comes
// out short.
replay parse(const std::string& vcd) {
    const std::map<std::string, std::uint8_t> masks{{"CS", 0x01}, {"SK", 0x02}, {"DI", 0x04}, {"DO", 0x20}};
    replay r;
    std::map<char, std::uint8_t> ids;
    std::istringstream in(vcd);
    std::string line;
    bool body = false;
    std::uint8_t now = 0;
    // -1 means that no timestamp has been seen yet; a level change before the first one counts as
    // not understood.
    long long at = -1;
    while (std::getline(in, line)) {
        if (!body) {
            std::istringstream words(line);
            std::string w, type, width, id, name;
            words >> w;
            if (w == "$var") {
                words >> type >> width >> id >> name;
                // A name outside the four clears ok and gets mask 0, so its changes can still be
                // read without disturbing the other bits.
                if (id.size() != 1 || !masks.count(name)) r.ok = false;
                ids[id[0]] = masks.count(name) ? masks.at(name) : 0;
                r.names.push_back(name);
            }
            body = w == "$enddefinitions";
        } else if (line.size() > 1 && line[0] == '#') {
            long long t = std::stoll(line.substr(1));
            if ((at < 0 && t != 0) || (at >= 0 && t <= at)) r.ok = false;
            // This must run before at moves on and before the changes of the new timestamp are
            // read, because now still holds the levels of the ticks from at up to t - 1.
            if (at >= 0) r.ticks.insert(r.ticks.end(), static_cast<std::size_t>(t - at), now);
            at = t;
        } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1') && ids.count(line[1]) && at >= 0) {
            std::uint8_t m = ids[line[1]];
            now = static_cast<std::uint8_t>(line[0] == '1' ? (now | m) : (now & ~m));
        } else {
            r.ok = false;
        }
    }
    return r;
}

TEST(Trace, DumpsOnlyTheChangesOfEachTickAndClosesAtTheTickCount) {
    test::tempdir dir;
    std::string path = dir.path("t.vcd");
    reached w;
    // DO high on ticks 4 to 8 only; the other status bits go the other way.
    auto status = [](std::size_t n) -> std::uint8_t { return (n >= 4 && n < 9) ? 0x20 : 0xDF; };
    auto seam = roads::trace(std::make_unique<probe>(w, status), path.c_str());
    bus::op o{*seam};
    bus::sendbit(o, true);   // ticks 0-5: CS and DI high, SK rises at 3
    bus::sendbit(o, false);  // ticks 6-11: DI low, SK falls at 6, rises at 9
    bus::carry(o);
    seam->finish();
    EXPECT_TRUE(w.finished);
    // Ticks 1, 2 and 5 are absent because no line moves there. At tick 9 SK rises while DO falls,
    // and both share one timestamp. The closing #12 is two bits of six ticks, and gives the last
    // levels their length.
    EXPECT_EQ(readfile(path),
              "$version eepio $end\n"
              "$comment one time unit per tick: a write of the data register, then a read of the "
              "status register $end\n"
              "$timescale 1 us $end\n"
              "$scope module eepio $end\n"
              "$var wire 1 ! CS $end\n"
              "$var wire 1 \" SK $end\n"
              "$var wire 1 # DI $end\n"
              "$var wire 1 $ DO $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n1!\n0\"\n1#\n0$\n"
              "#3\n1\"\n"
              "#4\n1$\n"
              "#6\n0\"\n0#\n"
              "#9\n1\"\n0$\n"
              "#12\n");
}

TEST(Trace, TheSeamSeesTheSameTicksAndTheDumpHoldsEveryOne) {
    // Long enough for the dump to pass through its buffer many times; the
    // lines change at random ticks, the status byte at every one.
    test::tempdir dir;
    std::string path = dir.path("t.vcd");
    std::uint32_t seed = 12345;
    // A linear congruential generator that wraps modulo 2^32, with a fixed seed so that a failure
    // repeats. The low bits of such a generator have short periods, so the values used are taken
    // from the high ones.
    auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
    std::vector<std::uint8_t> status(300000);
    for (auto& s : status) s = static_cast<std::uint8_t>(next() >> 24);

    reached plain, traced;
    // The index is not checked: this relies on one status read per tick, 300000 in all.
    auto script = [&status](std::size_t n) { return status[n]; };
    std::vector<std::uint8_t> got;
    auto drive = [&](bus::seam& seam) {
        // The seed is put back at the end, so the bare and the traced drive draw the same sequence
        // and their logs can be compared byte by byte.
        std::uint32_t keep = seed;
        bus::op o{seam};
        for (std::size_t n = 0; n < status.size(); ++n) {
            std::uint32_t r = next();
            got.push_back(bus::tick(o, (r >> 20) & 1U, (r >> 28) & 1U));
        }
        seed = keep;
    };
    probe bare(plain, script);
    drive(bare);
    std::vector<std::uint8_t> baregot = std::move(got);
    // A vector that was moved from has no specified content, so it is emptied before the second
    // drive appends to it.
    got.clear();
    auto seam = roads::trace(std::make_unique<probe>(traced, script), path.c_str());
    drive(*seam);
    seam->finish();

    EXPECT_EQ(traced.written, plain.written);
    EXPECT_EQ(traced.read, plain.read);
    EXPECT_EQ(got, baregot) << "the status byte passes through whole";
    replay r = parse(readfile(path));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.names, (std::vector<std::string>{"CS", "SK", "DI", "DO"}));
    // An assertion that stops the test, because the loop below indexes r.ticks by the length of
    // status.
    ASSERT_EQ(r.ticks.size(), status.size());
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < status.size(); ++n) {
        // The low three bits come from the byte written and bit 5 from the status read: 0x05
        // written and 0xF3 read must show as 0x25. Mismatches are counted, so a shifted dump gives
        // one failure rather than thousands.
        if (r.ticks[n] != ((plain.written[n] & 0x07) | (status[n] & 0x20))) ++wrong;
    }
    EXPECT_EQ(wrong, 0U);
}

TEST(Trace, ADumpThatCannotBeStartedFailsBeforeAnyTick) {
    test::tempdir dir;
    mkdir(dir.path("adir").c_str(), 0755);
    struct row {
        std::string path, err;
    };
    // The three rows fail at different steps: the first two when the file is opened, the last when
    // it is written, since /dev/full opens normally and refuses the data. For that error to show
    // here, the trace has to write something out before it returns.
    const row rows[] = {
        {dir.path("no/such/t.vcd"), "cannot create trace " + dir.path("no/such/t.vcd") + ": no such file or directory"},
        {dir.path("adir"), "cannot create trace " + dir.path("adir") + ": is a directory"},
        {"/dev/full", "cannot write trace /dev/full: no space left on device"},
    };
    for (const row& c : rows) {
        reached w;
        try {
            roads::trace(std::make_unique<probe>(w, [](std::size_t) { return 0; }), c.path.c_str());
            ADD_FAILURE() << "no fault for " << c.path;
        } catch (const bus::fault& e) {
            EXPECT_EQ(std::string(e.what()), c.err);
        }
        EXPECT_TRUE(w.written.empty());
        EXPECT_TRUE(w.read.empty());
    }
}

TEST(Trace, ADumpThatBreaksOffDoesNotStopTheTicksAndFinishSaysSo) {
    test::tempdir dir;
    std::string fifo = dir.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading would block until a writer came, and the writer is this same
    // thread further down. O_NONBLOCK returns at once, and with a reader present the trace can
    // open its end.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // By default SIGPIPE would kill the test process at the first write without a reader. Ignored,
    // it lets the write fail with EPIPE, which becomes the broken pipe in the message. The old
    // action is put back after finish.
    sigaction(SIGPIPE, &ignore, &old);

    reached w;
    // The reader is closed only after the trace has started, so the start succeeds and the break
    // comes later. DO is high on every seventh tick, which keeps changes coming into the dump.
    auto seam = roads::trace(std::make_unique<probe>(w, [](std::size_t n) { return n % 7 ? 0 : 0x20; }), fifo.c_str());
    close(reader);  // nobody reads the rest of the dump
    bus::op o{*seam};
    for (int k = 0; k < 20000; ++k) bus::sendbit(o, k & 1);
    bus::carry(o);
    const std::string err = test::faultof([&] { seam->finish(); });
    sigaction(SIGPIPE, &old, nullptr);

    // 20000 bits of six ticks each: the seam behind gets them all although the dump is broken, and
    // its finish is called too.
    EXPECT_EQ(w.written.size(), 120000U);
    EXPECT_EQ(w.read.size(), 120000U);
    EXPECT_TRUE(w.finished);
    EXPECT_EQ(err, "cannot write trace " + fifo + ": broken pipe");
}

// A seam that takes many ticks per round trip keeps its runs whole under the
// trace: the dump records each run afterwards, tick for tick.
TEST(Trace, ABatchedSeamKeepsItsRunsAndTheDumpHasEveryTick) {
    struct chipseam : bus::tickseam {
        sim::eeprom c{sim::config{.busyerase = 650, .busywrite = 650}};
        void out(std::uint8_t w) override { c.out(w); }
        std::uint8_t in() override { return c.in(); }
    };
    // The trace owns the seam behind it; the log outlives both.
    struct borrowed : bus::seam {
        test::runlog& log;
        explicit borrowed(test::runlog& l) : log(l) {}
        void carry(bus::tickrun& r) override { log.carry(r); }
        // Passed on like the runs, so that the seam describes itself as the runlog does; comparing
        // the two run counts depends on that.
        int pollsperrun() const override { return log.pollsperrun(); }
        std::int64_t clockns() const override { return log.clockns(); }
    };
    // Two chips, so the traced write starts from the same fresh state as the bare one instead of
    // finding the word already written.
    chipseam bare, traced;
    test::runlog alone(bare, 50, true), behind(traced, 50, true);
    chip::setword(alone, 5, 0x12, 0x34);

    test::tempdir dir;
    const std::string path = dir.path("t.vcd");
    auto seam = roads::trace(std::make_unique<borrowed>(behind), path.c_str());
    chip::setword(*seam, 5, 0x12, 0x34);
    seam->finish();
    EXPECT_EQ(behind.runs.size(), alone.runs.size());
    EXPECT_LT(behind.runs.size(), 20U) << "not one tick per exchange";
    EXPECT_EQ(traced.c.mem[5], 0x1234);
    const replay r = parse(readfile(path));
    EXPECT_TRUE(r.ok);
    // This compares the number of ticks only; the levels on the lines are checked in the tests
    // above.
    EXPECT_EQ(r.ticks.size(), behind.ticks());
}

TEST(Trace, ASeamThatFailsToFinishStillGetsAClosedDump) {
    test::tempdir dir;
    std::string path = dir.path("t.vcd");
    reached w;
    auto seam = roads::trace(std::make_unique<probe>(
                                 w, [](std::size_t) { return 0x20; }, "road: gone"),
                             path.c_str());
    bus::op o{*seam};
    bus::idlerun(o);
    bus::carry(o);
    const std::string err = test::faultof([&] { seam->finish(); });
    EXPECT_EQ(err, "road: gone");
    replay r = parse(readfile(path));
    EXPECT_TRUE(r.ok);
    // The 30 ticks of the idle run appear only if the closing timestamp was written, since parse
    // adds a span when it meets the next timestamp. So the dump was closed even though the seam's
    // fault came through.
    EXPECT_EQ(r.ticks.size(), 30U);
}

// ---- the built program, traced, read back by sigrok-cli ----

class TraceRun : public testing::Test {
protected:
    // Must stay declared before chip and vcd: members are initialised in order of declaration, and
    // both paths are built from it.
    test::tempdir dir;
    std::string chip = dir.path("chip.bin");
    std::string vcd = dir.path("r5.vcd");

    std::map<std::string, std::string> env(const std::string& trace) const {
        return {{"EEPIO_PORT", "sim:" + chip}, {"EEPIO_TRACE", trace}};
    }
};

TEST_F(TraceRun, ReadOfWordFiveIs252TicksInSigrok) {
    // The write runs without a trace, so the dump holds the read alone. The arguments are decimal:
    // 18 and 52 are 0x12 and 0x34. The word reaches the second process through the chip file.
    test::result w = test::run({"w", "5", "18", "52"}, {{"EEPIO_PORT", "sim:" + chip}});
    ASSERT_EQ(w.status, 0) << w.err;
    test::result r = test::run({"r", "5"}, env(vcd));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "read:     5: 12 34\n");
    EXPECT_EQ(r.out, "");

    test::result sr = test::shell("sigrok-cli -i '" + vcd + "' -I vcd --show 2>&1");
    ASSERT_EQ(sr.status, 0) << "sigrok-cli (Debian package sigrok-cli) must be installed: " << sr.out;
    const std::string& show = sr.out;
    EXPECT_NE(show.find("Channels: 4\n- CS: logic\n- SK: logic\n- DI: logic\n- DO: logic\n"), std::string::npos)
        << show;
    // One time unit is one tick, so samples count ticks: 126 before the data, 16 read slots of 6,
    // and 30 after them.
    EXPECT_NE(show.find("Logic sample count: 252\n"), std::string::npos) << show;

    test::result sc = test::shell("sigrok-cli -i '" + vcd + "' -I vcd -O csv 2>&1");
    ASSERT_EQ(sc.status, 0) << sc.out;
    const std::string& csv = sc.out;
    EXPECT_NE(csv.find("; Channels (4/4): CS, SK, DI, DO\n"), std::string::npos) << csv;
    std::vector<std::uint8_t> samples;
    std::istringstream in(csv);
    std::string row;
    while (std::getline(in, row)) {
        // Only rows of four single digits with commas between them pass, which leaves out comments
        // and headings. A row 1,0,1,1 becomes 0x25, in the same bit layout as parse uses.
        if (row.size() == 7 && row[1] == ',' && row[3] == ',' && row[5] == ',') {
            samples.push_back(static_cast<std::uint8_t>((row[0] == '1' ? 0x01 : 0) | (row[2] == '1' ? 0x02 : 0) |
                                                        (row[4] == '1' ? 0x04 : 0) | (row[6] == '1' ? 0x20 : 0)));
        }
    }
    ASSERT_EQ(samples.size(), 252U);

    // CS, SK and DI are the bytes a read of word 5 writes, tick for tick.
    test::recorder rec;
    std::uint8_t hb = 0, lb = 0;
    // Run only for the bytes it writes; the word it returns in hb and lb is not looked at.
    chip::getword(rec, 5, hb, lb);
    ASSERT_EQ(rec.written.size(), 252U);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        ASSERT_EQ(samples[n] & 0x07, rec.written[n]) << "tick " << n;
    }
    // DO carries 0x1234, D15 first, at the sample tick of each read slot:
    // after 126 ticks of idle run, select run, start bit, opcode and address.
    unsigned word = 0;
    // The sample tick is the fifth of each slot, so the indexes run from 130 for D15 to 220 for
    // D0, within the 252 samples. Shifting left puts the first bit read at the top.
    for (std::size_t k = 0; k < 16; ++k) word = (word << 1) | ((samples[126 + 6 * k + 4] & 0x20) ? 1U : 0U);
    EXPECT_EQ(word, 0x1234U);
}

TEST_F(TraceRun, ATraceThatCannotBeWrittenStopsTheCommandBeforeTheWire) {
    // A fill that neither the write of 1 and 2 nor the load of the zero image would leave intact,
    // so a command that got through to the chip shows up in the comparison.
    std::string cells(512, '\x5A');
    test::writefile(chip, cells);
    std::string bad = dir.path("no/such/t.vcd");
    std::string backup = dir.path("backup.bin");
    // The image exists, so the load cannot fail for want of its input instead of the trace.
    test::writefile(dir.path("image.bin"), std::string(512, '\0'));
    const std::vector<std::vector<std::string>> commands = {
        {"r", "5"}, {"w", "5", "1", "2"}, {"s", backup}, {"l", dir.path("image.bin")}};
    for (const auto& args : commands) {
        test::result r = test::run(args, env(bad));
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, "cannot create trace " + bad + ": no such file or directory\n") << args[0];
        EXPECT_EQ(readfile(chip), cells) << args[0];
    }
    // The save must not have created its output file either: the trace fails before that.
    EXPECT_FALSE(test::exists(backup));
}

TEST_F(TraceRun, TheSeamIsOpenedFirstAndAnEmptyTraceTracesNothing) {
    // Both settings are given but the port is unusable. That the error is not about the trace, and
    // that no dump file appears, shows the order in which they are opened.
    test::result r = test::run({"r", "5"}, {{"EEPIO_PORT", "nonsense"}, {"EEPIO_TRACE", vcd}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("cannot create trace"), std::string::npos) << r.err;
    EXPECT_FALSE(test::exists(vcd));

    test::result empty = test::run({"r", "5"}, env(""));
    EXPECT_EQ(empty.status, 0);
    // The fixture is new for each test and nothing has been written to this chip, so the word
    // reads as erased, ff ff.
    EXPECT_EQ(empty.err, "read:     5: ff ff\n");
}

}  // namespace
