// The built program against the simulated chip: standard error, exit status
// and files, as a user sees them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>

#include "eepio/version.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/terminal.h"

namespace {

using test::atprompt;
using test::exists;
using test::image;
using test::readfile;
using test::result;
using test::run;
using test::writefile;

const std::string usage =
    "\nUsage:\n"
    "eepio r pos     \t read from pos\n"
    "eepio w pos hb lb    write to pos\n"
    "eepio l filename     load all from filename\n"
    "eepio s filename     save all to filename\n";

class Cli : public testing::Test {
protected:
    test::tempdir dir;
    std::string chip = dir.path("chip.bin");

    std::map<std::string, std::string> sim(const std::string& options = "") const {
        return {{"EEPIO_PORT", "sim" + options + ":" + chip}};
    }
    result eepio(const std::vector<std::string>& args, const std::string& options = "") const {
        result r = run(args, sim(options));
        EXPECT_EQ(r.out, "") << "nothing may go to standard output";
        return r;
    }
};

// What a folder holds: each name with its inode, size and time of change,
// and each file's bytes by their digest.
std::string snapshot(const std::string& dir) {
    return test::shell("cd '" + dir + "' && ls -Ail --time-style=+%s.%N && sha256sum ./*").out;
}

// eepio alone keeps its usage text and status 1. Every other command line
// that cannot run is refused with one line and status 2 (1 is --verify's
// "differs"), before any port or file is touched.
TEST_F(Cli, UsageAloneAndEveryMistakeRefusedBeforeThePort) {
    const std::string more = "; eepio --help lists them\n";
    const std::string nan =
        " is not a number (use decimal digits, or 0x and hexadecimal digits, after an optional sign)\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    auto nochip = [](const std::string& nearest) {
        return "not a chip this program knows (the nearest: " + nearest +
               "; use one of 93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, 93c76x8, 93c86, 93c86x8, or the "
               "name printed on the part, such as 93LC66B or AT93C66)\n";
    };
    const row rows[] = {
        // commands that are none
        {{"--verfy", "backup.bin"}, "unknown command --verfy (did you mean --verify?)" + more},
        {{"verify", "backup.bin"}, "unknown command verify (did you mean --verify?)" + more},
        {{"--prgram", "x.bin"}, "unknown command --prgram (did you mean --program?)" + more},
        {{"e"}, "unknown command e (did you mean --erase or --edit?)" + more},
        {{"dump", "x.bin"}, "unknown command dump (did you mean --dump?)" + more},
        {{"R", "5"}, "unknown command R (did you mean r?)" + more},
        {{"L", "f"}, "unknown command L (did you mean l?)" + more},
        // words that only begin like a command: the letter alone or the
        // whole word selects one
        {{"show", "5"}, "unknown command show (did you mean save?)" + more},
        {{"list", "existing.bin"}, "unknown command list (did you mean load?)" + more},
        {{"rx", "5"}, "unknown command rx (did you mean read?)" + more},
        {{"READ", "5"}, "unknown command READ (did you mean read?)" + more},
        {{"writes", "5", "1", "2"}, "unknown command writes (did you mean write?)" + more},
        {{"lo", "f"}, "unknown command lo (did you mean load?)" + more},
        {{"x"}, "unknown command x" + more},
        {{""}, "unknown command \"\"" + more},
        {{"-x"}, "unknown command -x" + more},
        {{"--HELP"}, "unknown command --HELP (did you mean --help?)" + more},
        {{"--versions"}, "unknown command --versions (did you mean --version?)" + more},
        {{"-V"}, "unknown command -V (did you mean --version or --verify?)" + more},
        {{"--Version"}, "unknown command --Version (did you mean --version?)" + more},
        {{"-help"}, "unknown command -help (did you mean --help?)" + more},
        {{"--help="}, "--help=: a command takes no value after = (use eepio --help)\n"},
        {{"--verify=x.bin"}, "--verify=x.bin: a command takes no value after = (use eepio --verify filename)\n"},
        // arguments missing or one too many
        {{"r"}, "r: pos is missing (use eepio r pos)\n"},
        {{"read"}, "read: pos is missing (use eepio r pos)\n"},
        {{"w", "5"}, "w: hb lb are missing (use eepio w pos hb lb)\n"},
        {{"w", "5", "1"}, "w: lb is missing (use eepio w pos hb lb)\n"},
        {{"s"}, "s: filename is missing (use eepio s filename)\n"},
        {{"l"}, "l: filename is missing (use eepio l filename)\n"},
        {{"--verify"}, "--verify: filename is missing (use eepio --verify filename)\n"},
        {{"--program"}, "--program: filename is missing (use eepio --program filename)\n"},
        {{"r", "5", "6"}, "r: 6 is one argument too many (use eepio r pos)\n"},
        {{"w", "5", "1", "2", "3", "4"}, "w: 3 and what follows are arguments too many (use eepio w pos hb lb)\n"},
        {{"s", "new.bin", "x"}, "s: x is one argument too many (use eepio s filename)\n"},
        {{"--erase", "now"}, "--erase: now is one argument too many (use eepio --erase)\n"},
        {{"--probe", "x"}, "--probe: x is one argument too many (use eepio --probe)\n"},
        {{"--help", "r", "5"}, "--help: r is one argument too many (use eepio --help)\n"},
        {{"--version", "x"}, "--version: x is one argument too many (use eepio --version)\n"},
        // text that is no number
        {{"w", "5", "ff", "00"}, "w: hb ff" + nan},
        {{"w", "5", "0x12", "0x3g"}, "w: lb 0x3g" + nan},
        {{"r", "12abc"}, "r: pos 12abc" + nan},
        {{"r", "abc"}, "r: pos abc" + nan},
        {{"r", "- 5"}, "r: pos - 5" + nan},
        {{"r", "+-5"}, "r: pos +-5" + nan},
        {{"r", ""}, "r: pos \"\"" + nan},
        {{"w", "0x", "1", "2"}, "w: pos 0x" + nan},
        // options
        {{"--prot=sim:x", "r", "0"}, "unknown option --prot (did you mean --port?)" + more},
        {{"--colour=always", "r", "0"}, "unknown option --colour" + more},
        {{"-p"}, "option -p needs a value (--port=PORT, or -p PORT)\n"},
        {{"--port"}, "option --port needs a value (--port=PORT, or -p PORT)\n"},
        {{"--port=", "r", "5"}, "option --port needs a value (--port=PORT, or -p PORT)\n"},
        {{"--trace=", "r", "5"}, "option --trace needs a value (--trace=FILE)\n"},
        // The next word, when it is an option, is not taken as the value.
        {{"--trace", "-p", "r", "1"},
         "option --trace needs a value, and -p is an option (--trace=FILE; a file named -p is --trace=./-p)\n"},
        {{"-c", "--verify", "x"}, "option -c needs a value, and --verify is an option (--chip=CHIP, or -c CHIP)\n"},
        {{"-c", "93c46", "--chip=93c66", "r", "5"},
         "option --chip given twice (--chip=CHIP once, before the command)\n"},
        {{"--order=big", "--order", "big", "s", "x"},
         "option --order given twice (--order=little|big once, before the command)\n"},
        {{"-p", "sim:a", "-psim:b", "r", "5"}, "option -p given twice (--port=PORT once, before the command)\n"},
        {{"-c=93c46", "r", "5"}, "option -c takes its value without = (-c CHIP, or --chip=CHIP)\n"},
        {{"-p=sim:x", "r", "5"}, "option -p takes its value without = (-p PORT, or --port=PORT)\n"},
        {{"-p", "sim:a"}, "no command after the options; eepio --help lists them\n"},
        {{"--"}, "no command after the options; eepio --help lists them\n"},
        {{"--", "-p", "x", "r", "5"}, "unknown command -p (did you mean --probe or --program?)" + more},
        {{"r", "-p"}, "r: pos -p" + nan},  // options come before the command only
        {{"-c", "93c99", "r", "5"},
         "--chip=93c99: not a chip this program knows (the nearest: 93c46, 93c56, 93c66, 93c76 or 93c86; use one of "
         "93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, 93c76, 93c76x8, 93c86, 93c86x8, or the name printed on the "
         "part, such as 93LC66B or AT93C66)\n"},
        // a part's ordering code after its name: the name is the nearest
        {{"-c", "93LC66B-I/P", "r", "5"}, "--chip=93LC66B-I/P: " + nochip("93LC66B")},
        {{"-c", "AT93C66A-10PU-2.7", "r", "5"}, "--chip=AT93C66A-10PU-2.7: " + nochip("AT93C66A")},
        {{"--chip=M93C66-WMN6", "r", "5"}, "--chip=M93C66-WMN6: " + nochip("M93C66")},
        {{"-c", "93C66-10PI", "r", "5"}, "--chip=93C66-10PI: " + nochip("93c66")},
        {{"--order=middle", "l", "x.bin"},
         "--order=middle: not a byte order (use little, low byte first, the default; or big, high byte first)\n"},
        // typed on the command line, a byte order that is none is a mistake
        // whatever the command: only the variable may be left for others
        {{"--order=middle", "--erase"},
         "--order=middle: not a byte order (use little, low byte first, the default; or big, high byte first)\n"},
        {{"--order=Big", "r", "5"},
         "--order=Big: not a byte order (use little, low byte first, the default; or big, high byte first)\n"},
    };
    writefile(chip, std::string(512, '\x5A'));
    const std::string before = snapshot(dir.path(""));
    for (const row& c : rows) {
        // A road that cannot be opened proves that none was looked at; a
        // simulated chip's file and the image, that nothing was written.
        result r = run(c.args, {{"EEPIO_PORT", "nonsense"}});
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
        result s = test::shell("cd '" + dir.path("") + "' && EEPIO_PORT=sim:chip.bin " + EEPIO_BINARY + " " + [&] {
            std::string q;
            for (const std::string& a : c.args) q += " '" + a + "'";
            return q;
        }() + " 2>&1");
        EXPECT_EQ(s.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(snapshot(dir.path("")), before) << testing::PrintToString(c.args);
    }
    result none = test::proc({}, {{"EEPIO_PORT", "nonsense"}}, true).wait();
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, usage);
    result alone = run({}, {{"EEPIO_PORT", "nonsense"}});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, usage);
}

// --help and --version (and -h) are the only text eepio writes to standard
// output.
TEST_F(Cli, HelpAndVersionAreTheOnlyTextOnStandardOutput) {
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string help = test::run({"--help"}).out;
    const std::string version = "eepio " EEPIO_VERSION "\n";
    const row rows[] = {
        {{"--version"}, version},          {{"-h"}, help},
        {{"-p", "sim:x", "--help"}, help}, {{"--chip=93c46", "--version"}, version},
        {{"--", "--help"}, help},
    };
    EXPECT_NE(help.find("Usage: eepio [OPTION...] COMMAND"), std::string::npos) << help;
    for (const row& c : rows) {
        result r = run(c.args, {{"EEPIO_PORT", "nonsense"}});
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    }
}

// Standard output that cannot take the text (a full disk) is an error the
// user hears of, not a silent success.
TEST_F(Cli, HelpThatCannotBeWrittenFails) {
    for (const char* word : {"--help", "--version"}) {
        result r = test::shell(std::string(EEPIO_BINARY) + " " + word + " 2>&1 >/dev/full");
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.out, "cannot write to standard output: no space left on device\n") << word;
    }
}

// A reader that has gone is a write error, never a death by SIGPIPE, even
// for the text written before any port is looked at.
TEST_F(Cli, NoTextIntoAPipeWithoutAReaderKillsTheProgram) {
    struct row {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int broken;  // the descriptor that is the pipe
        int status;
        std::string err;
    };
    const std::string gone = "cannot write to standard output: broken pipe\n";
    const row rows[] = {
        {{"--help"}, {}, 1, 2, gone},
        {{"--version"}, {}, 1, 2, gone},
        {{"r"}, {}, 2, 2, ""},
        {{"r", "5"}, {{"EEPIO_CHIP", "bad"}}, 2, 2, ""},
    };
    for (const row& c : rows) {
        result r = test::proc(c.args, c.env, false, 0, c.broken).wait();
        EXPECT_EQ(r.signal, 0) << testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    result none = test::proc({}, {}, true, 0, 2).wait();
    EXPECT_EQ(none.signal, 0);
    EXPECT_EQ(none.status, 1);
}

// EEPIO_CHIP unset or empty is the 93C66; any other name that is no chip
// is refused before the port is touched, and before the arguments, whose
// number the chip decides (a write takes one byte fewer with 8-bit cells).
TEST_F(Cli, TheChipNameBeforeTheArgumentsAndThePort) {
    const std::string refusal =
        "EEPIO_CHIP=bad: not a chip this program knows (use one of 93c46, 93c46x8, 93c56, 93c56x8, 93c66, 93c66x8, "
        "93c76, 93c76x8, 93c86, 93c86x8, or the name printed on the part, such as 93LC66B or AT93C66)\n";
    struct row {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"", {"r", "5"}, 0, "read:     5: ff ff\n"},
        {"bad", {"r", "5"}, 2, refusal},
        {"bad", {"--probe"}, 2, refusal},
        {"bad", {"w", "5", "1"}, 2, refusal},
        {"bad", {"r"}, 2, refusal},
        {"93c66x8", {"w", "5"}, 2, "w: lb is missing (use eepio w pos lb with 8-bit cells)\n"},
        {"93c66x8", {"w", "5", "1", "2"}, 2, "w: 2 is one argument too many (use eepio w pos lb with 8-bit cells)\n"},
        {"93c66x8", {"w", "5", "0x1"}, 0, "write:    5:  1\n"},
        {"93c66", {"w", "5", "1"}, 2, "w: lb is missing (use eepio w pos hb lb)\n"},
    };
    for (const row& c : rows) {
        std::map<std::string, std::string> env = sim();
        env["EEPIO_CHIP"] = c.name;
        result r = run(c.args, env);
        EXPECT_EQ(r.status, c.status) << c.name << " " << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << c.name << " " << testing::PrintToString(c.args);
        EXPECT_EQ(exists(chip), c.status == 0) << "the port is touched only by a command that runs";
        ::unlink(chip.c_str());
    }
}

// Each option does what its variable does and wins over it; the variable
// stays the default. Refusals name what was typed.
TEST_F(Cli, OptionsWinOverTheirVariables) {
    const std::string other = dir.path("other.bin");
    struct row {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string err;
        std::string file;  // the simulated chip's file that was written, and its size
        std::size_t size;
    };
    const std::string traced = dir.path("t.vcd");
    const row rows[] = {
        {{"-p", "sim:" + other, "w", "1", "2", "3"}, sim(), 0, "write:    1:  2  3\n", other, 512},
        {{"--port=sim:" + other, "w", "1", "2", "3"}, {}, 0, "write:    1:  2  3\n", other, 512},
        {{"-psim:" + other, "w", "1", "2", "3"}, sim(), 0, "write:    1:  2  3\n", other, 512},
        {{"w", "1", "2", "3"}, sim(), 0, "write:    1:  2  3\n", chip, 512},
        {{"-c", "93c46", "w", "1", "2", "3"},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_CHIP", "93c86"}},
         0,
         "write:    1:  2  3\n",
         other,
         128},
        {{"--chip=93C86X8", "w", "1", "3"},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_CHIP", "93c46"}},
         0,
         "write:    1:  3\n",
         other,
         2048},
        {{"w", "1", "2", "3"},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_CHIP", "93c86"}},
         0,
         "write:    1:  2  3\n",
         other,
         2048},
        {{"--port=nonsense", "r", "1"}, sim(), 2, test::notaroad("--port", "nonsense") + "\n", "", 0},
        {{"-c", "93c66", "r", "1"},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_CHIP", "bad"}},
         0,
         "read:     1: ff ff\n",
         other,
         512},
        {{"--order=big", "s", dir.path("img.bin")},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_ORDER", "Big"}},
         0,
         "saving to " + dir.path("img.bin") + "\n",
         other,
         512},
        {{"--trace=" + traced, "r", "1"},
         {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_TRACE", dir.path("no/such")}},
         0,
         "read:     1: ff ff\n",
         other,
         512},
        {{"--trace=" + other, "r", "1"},
         {{"EEPIO_PORT", "sim:" + other}},
         2,
         "the simulated chip's file " + other + " and --trace " + other +
             " are the same file: give each its own file\n",
         "",
         0},
    };
    for (const row& c : rows) {
        ::unlink(chip.c_str());
        ::unlink(other.c_str());
        result r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        if (c.file.empty()) {
            EXPECT_FALSE(exists(chip) || exists(other)) << testing::PrintToString(c.args);
            continue;
        }
        EXPECT_EQ(readfile(c.file).size(), c.size) << testing::PrintToString(c.args);
        EXPECT_FALSE(exists(c.file == chip ? other : chip)) << testing::PrintToString(c.args);
    }
    // The trace went where the option said.
    EXPECT_TRUE(exists(traced));
    // The byte order of the option: word 1 of the chip, high byte first.
    ::unlink(other.c_str());
    ASSERT_EQ(run({"w", "1", "0x12", "0x34"}, {{"EEPIO_PORT", "sim:" + other}}).status, 0);
    ASSERT_EQ(
        run({"--order=big", "s", dir.path("img.bin")}, {{"EEPIO_PORT", "sim:" + other}, {"EEPIO_ORDER", "little"}})
            .status,
        0);
    EXPECT_EQ(readfile(dir.path("img.bin")).substr(2, 2), "\x12\x34");
}

// A simulated chip's file that is not there yet is made as the chip the
// command line names, unless the road's own chip= says otherwise; one that
// is there keeps the chip its size tells, as a chip on the bench would.
TEST_F(Cli, ANewSimulatedChipIsTheChipNamedAndAnOldOneKeepsItsKind) {
    struct row {
        std::string old;  // the file's bytes before, "" for no file
        std::string options;
        std::string named;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::size_t size;  // the file's size after
    };
    const std::string c66 =
        "the chip answered after 8 address bits: a 93C56 or 93C66 in 16-bit organisation; set"
        " EEPIO_CHIP=93c56 or 93c66; word 5 was not read\n";
    const row rows[] = {
        {"", "", "93c86x8", {"r", "2047"}, 0, "read:  2047: ff\n", 2048},
        {"", "", "93LC46B", {"r", "63"}, 0, "read:    63: ff ff\n", 128},
        {"", "", "", {"r", "5"}, 0, "read:     5: ff ff\n", 512},
        {"", ",chip=93c66", "93c86", {"r", "5"}, 2, c66, 512},
        {std::string(512, '\xFF'), "", "93c86", {"r", "5"}, 2, c66, 512},
        {std::string(2048, '\xFF'), "", "93c86x8", {"r", "2047"}, 0, "read:  2047: ff\n", 2048},
        {std::string(2048, '\xFF'), "", "93c86", {"r", "1023"}, 0, "read:  1023: ff ff\n", 2048},
        // a cell of the chip named, past the last of a 93C66
        {"", ",stuck=600", "93c86", {"r", "600"}, 0, "read:   600: ff ff\n", 2048},
        {"",
         ",stuck=600",
         "",
         {"r", "5"},
         2,
         "sim,stuck=600:" + chip +
             ": stuck=600 is past the last cell of a 93c66 (255); accepted: "
             "sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,trip=US]["
             ",unstable=CELL]:PATH\n",
         0},
        // a file of a size of its own is the 16-bit chip of that size
        {std::string(128, '\xFF'),
         "",
         "",
         {"r", "5"},
         2,
         "the chip answered after 6 address bits: a 93C46 in 16-bit organisation; set"
         " EEPIO_CHIP=93c46; word 5 was not read\n",
         128},
    };
    for (const row& c : rows) {
        ::unlink(chip.c_str());
        if (!c.old.empty()) writefile(chip, c.old);
        std::map<std::string, std::string> env = sim(c.options);
        env["EEPIO_CHIP"] = c.named;
        result r = run(c.args, env);
        EXPECT_EQ(r.status, c.status) << c.named << " " << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << c.named << " " << testing::PrintToString(c.args);
        EXPECT_EQ(exists(chip) ? readfile(chip).size() : 0, c.size) << c.named;
    }
}

TEST_F(Cli, WriteThenReadThroughTheChip) {
    result w = eepio({"w", "44", "18", "52"});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.err, "write:   44: 12 34\n");
    std::string cells = readfile(chip);
    ASSERT_EQ(cells.size(), 512U);
    // word 44, low byte first; every other word is still erased
    EXPECT_EQ(cells, image([](int i) { return i == 44 ? 0x1234U : 0xFFFFU; }));

    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"r", "44"}, "read:    44: 12 34\n"},
        {{"read", "44"}, "read:    44: 12 34\n"},
        {{"r", "5"}, "read:     5: ff ff\n"},
        {{"r", "0x2c"}, "read:    44: 12 34\n"},  // hexadecimal
        {{"r", " +0X2C"}, "read:    44: 12 34\n"},
        {{"r", "255"}, "read:   255: ff ff\n"},
        {{"r", "0"}, "read:     0: ff ff\n"},
    };
    for (const row& c : rows) {
        result r = eepio(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

// A position outside the chip was cut to its address field, and read or
// wrote another cell than the one typed and reported: it is refused, naming
// the chip's cells, before the port is touched.
TEST_F(Cli, APositionOutsideTheChipIsRefused) {
    writefile(chip, image([](int i) { return 0x1100U + static_cast<unsigned>(i); }));
    const std::string before = readfile(chip);
    struct row {
        std::vector<std::string> args;
        std::string chipname;  // EEPIO_CHIP
        std::string err;
    };
    const std::string c66 = " is not a word of a 93c66 (use 0 to 255, or name another chip with -c)\n";
    const row rows[] = {
        {{"r", "300"}, "", "r: pos 300" + c66},
        {{"r", "256"}, "", "r: pos 256" + c66},
        {{"read", "65580"}, "", "read: pos 65580" + c66},
        {{"r", "-1"}, "", "r: pos -1" + c66},
        {{"r", "-212"}, "", "r: pos -212" + c66},
        {{"r", "40000"}, "", "r: pos 40000" + c66},
        {{"r", "99999999999"}, "", "r: pos 99999999999" + c66},
        {{"r", "99999999999999999999"}, "", "r: pos 99999999999999999999" + c66},
        {{"r", "0x12c"}, "", "r: pos 0x12c" + c66},
        {{"w", "256", "0x12", "0x34"}, "", "w: pos 256" + c66},
        {{"write", "-1", "1", "2"}, "", "write: pos -1" + c66},
        {{"r", "64"}, "93c46", "r: pos 64 is not a word of a 93c46 (use 0 to 63, or name another chip with -c)\n"},
        {{"w", "2048", "1"}, "93c86x8",
         "w: pos 2048 is not a byte of a 93c86x8 (use 0 to 2047, or name another chip with -c)\n"},
    };
    for (const row& c : rows) {
        std::map<std::string, std::string> env = sim();
        env["EEPIO_CHIP"] = c.chipname;
        result r = run(c.args, env);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(readfile(chip), before) << testing::PrintToString(c.args);
    }
}

TEST_F(Cli, WriteReportsAndStoresTheBytes) {
    struct row {
        std::vector<std::string> args;
        std::string err;
        int word;
        unsigned value;
    };
    const row rows[] = {
        {{"w", "5", "10", "5"}, "write:    5:  a  5\n", 5, 0x0A05},
        {{"write", "255", "0", "-1"}, "write:  255:  0 ff\n", 255, 0x00FF},  // -1 is ff
        {{"w", "7", "-128", "+3"}, "write:    7: 80  3\n", 7, 0x8003},
        {{"w", "8", "0xff", "255"}, "write:    8: ff ff\n", 8, 0xFFFF},
    };
    for (const row& c : rows) {
        result r = eepio(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        std::string cells = readfile(chip);
        ASSERT_EQ(cells.size(), 512U);
        const auto at = static_cast<std::size_t>(2 * c.word);
        EXPECT_EQ(static_cast<unsigned char>(cells[at]), c.value & 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(cells[at + 1]), c.value >> 8);
    }
}

// A byte outside 0 to 255 (or -128 to -1, its two's complement) was cut to
// its low 8 bits and written as another value: it is refused.
TEST_F(Cli, AByteOutsideItsRangeIsRefused) {
    writefile(chip, image([](int) { return 0x5555U; }));
    const std::string before = readfile(chip);
    const std::string range = " is not a byte (use 0 to 255, 0x00 to 0xff, or -128 to -1 for 0x80 to 0xff)\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"w", "5", "256", "0"}, "w: hb 256" + range},
        {{"w", "5", "0x1234", "0"}, "w: hb 0x1234" + range},
        {{"w", "5", "0", "-129"}, "w: lb -129" + range},
        {{"w", "5", "18446744073709551621", "3"}, "w: hb 18446744073709551621" + range},
        {{"write", "5", "1", "0x100"}, "write: lb 0x100" + range},
    };
    for (const auto& [args, err] : rows) {
        result r = eepio(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.err, err) << testing::PrintToString(args);
        EXPECT_EQ(readfile(chip), before) << testing::PrintToString(args);
    }
}

TEST_F(Cli, SaveWritesTheExactImage) {
    // Line ends and the DOS end-of-text byte pass through untouched.
    std::string cells = image([](int i) {
        const auto u = static_cast<unsigned>(i);
        return u < 3 ? (0x0D0AU + 0x1010U * u) ^ 0x1A00U : u * 0x0101U;
    });
    writefile(chip, cells);
    std::string backup = dir.path("backup.bin");
    result s = eepio({"s", backup});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "saving to " + backup + "\n");
    EXPECT_EQ(readfile(backup), cells);

    // An existing file is replaced in full.
    writefile(backup, std::string(600, 'x'));
    EXPECT_EQ(eepio({"save", backup}).status, 0);
    EXPECT_EQ(readfile(backup), cells);
    EXPECT_EQ(readfile(chip), cells) << "a save leaves the chip as it was";
}

TEST_F(Cli, LoadWritesEveryWordAndFillsShortFilesWithFF) {
    std::string counting;
    for (int i = 0; i < 512; ++i) counting += static_cast<char>(i & 0xFF);
    std::string crlf = image([](int i) { return (i % 3 == 0) ? 0x0D0AU : (i % 3 == 1) ? 0x1A0DU : 0x0A1AU; });
    struct row {
        std::string name, file, chip, note;  // note: the line of a file of another size than the image
    };
    const std::string fewer = " bytes, fewer than the 512 of a 93c66 image: the rest counts as ff\n";
    const row rows[] = {
        {"counting", counting, counting, ""},  // word 0 = 0x0100 ... word 255 = 0xFFFE
        {"crlf", crlf, crlf, ""},
        {"three", "\x11\x22\x33", "\x11\x22\x33" + std::string(509, '\xFF'), " holds 3" + fewer},
        {"empty", "", std::string(512, '\xFF'), " holds 0" + fewer},
        {"long", counting + "tail", counting,
         " holds 516 bytes, more than the 512 of a 93c66 image: the bytes after them are left out\n"},
    };
    for (const row& c : rows) {
        writefile(chip, std::string(512, '\0'));
        std::string file = dir.path(c.name);
        writefile(file, c.file);
        result l = eepio({"l", file});
        EXPECT_EQ(l.status, 0) << c.name;
        EXPECT_EQ(l.err, "loading from " + file + "\n" + (c.note.empty() ? "" : file + c.note)) << c.name;
        EXPECT_EQ(readfile(chip), c.chip) << c.name;
        // and back again, byte for byte
        std::string again = dir.path(c.name + ".saved");
        EXPECT_EQ(eepio({"s", again}).status, 0);
        EXPECT_EQ(readfile(again), c.chip) << c.name;
    }
}

// --restore puts a backup back as it was taken: raw bytes, low byte first,
// whatever EEPIO_ORDER says and whatever its bytes look like, only into the
// kind of chip it was taken of, the newest without a file. --backups lists
// them with a checksum of each.
TEST_F(Cli, ABackupRestoresAsItWasTaken) {
    const std::string state = dir.path("state"), folder = state + "/eepio/backups";
    std::map<std::string, std::string> env = sim();
    env["XDG_STATE_HOME"] = state;
    result r = run({"--backups"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "no backups in " + folder + " (--program, --erase, --restore, --set and --edit keep one before they write)\n");
    // A chip whose image begins as Intel HEX does, and differs in its two
    // bytes of each word.
    std::string cells = ":00000001FF\r\n" + std::string(499, '\x00');
    for (std::size_t i = 13; i < 512; ++i) cells[i] = static_cast<char>(i * 7);
    writefile(chip, cells);
    r = run({"--erase"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = r.backup;
    EXPECT_EQ(readfile(first), cells);
    ASSERT_EQ(run({"w", "1", "0x55", "0x66"}, env).status, 0);
    env["EEPIO_ORDER"] = "big";
    r = run({"--restore"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "restoring from " + first + "\nrestored from " + first + ": 256 of 256 words written, all 256"
                     " verified\n");
    EXPECT_EQ(readfile(chip), cells) << "low byte first, raw, whatever EEPIO_ORDER says";
    const std::string second = r.backup;  // the erased chip with word 1, kept before the restore
    ASSERT_NE(second, "");
    // Without a file, the newest: the one the restore kept.
    r = run({"--restore"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("restoring from " + second + "\n")) << r.err;
    std::string erased(512, '\xff');
    erased[2] = 0x66, erased[3] = 0x55;
    EXPECT_EQ(readfile(chip), erased);
    // A file named: the one restored.
    r = run({"--restore", first}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(chip), cells);

    // Refused before the port: another kind of chip, a name that is no
    // backup's, a file of another size, the order typed.
    const std::string other = dir.path("2027-01-02-011552-93c46.bin");
    writefile(other, std::string(128, '\x11'));
    const std::string misnamed = dir.path("img.bin");
    writefile(misnamed, cells);
    const std::string short66 = dir.path("2027-01-02-011552-93c66.bin");
    writefile(short66, std::string(128, '\x11'));
    writefile(chip, cells);
    const std::string before = readfile(chip);
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"-c", "93c46", "--restore"},
         "--restore: no backup of a 93c46 in " + folder + " (eepio --backups lists them; -c names another chip)\n"},
        {{"--restore", other},
         "--restore: " + other + " is a backup of a 93c46, not of the 93c66 named (name it with -c 93c46)\n"},
        {{"--restore", misnamed},
         "--restore: " + misnamed +
             " is not named as a backup is (YYYY-MM-DD-HHMMSS-CHIP.bin, as eepio --backups lists them; --program takes"
             " any image)\n"},
        {{"--restore", short66},
         "restoring from " + short66 + "\n" + short66 +
             " holds 128 bytes, not the 512 of a 93c66 image: the size of a 93c46 or 93c46x8 image (name it with"
             " -c)\n"},
        {{"--order=big", "--restore"},
         "--order: --restore does not take it (a backup is the chip's image as s writes it, low byte first)\n"},
        {{"--format=ihex", "--restore"}, "--format: --restore does not take it (only s, l, --verify and --program do)\n"},
        {{"--restore", first, "x"}, "--restore: x is one argument too many (use eepio --restore [filename])\n"},
    };
    for (const row& c : rows) {
        r = run(c.args, env);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(readfile(chip), before) << testing::PrintToString(c.args);
    }

    // The list: oldest first, each with its time, chip, size and CRC-32 (as
    // gzip reckons it).
    r = run({"--backups"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listed;
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t end = r.err.find('\n', at);
        listed.push_back(r.err.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(listed.size(), 4U) << r.err;  // before the erase and before each restore
    EXPECT_TRUE(listed[0].ends_with("  " + first)) << listed[0];
    EXPECT_TRUE(listed[1].ends_with("  " + second)) << listed[1];
    const test::result crc = test::shell("gzip -c '" + first + "' | tail -c8 | head -c4 | od -An -tx4 | tr -d ' \n'");
    ASSERT_EQ(crc.status, 0);
    const std::string name = first.substr(first.rfind('/') + 1);  // 2027-01-02-011552-93c66.bin
    const std::string time = name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(13, 2) + ":" +
                             name.substr(15, 2);
    EXPECT_EQ(listed[0], time + "  93c66     512 bytes  crc32 " + crc.out + "  " + first);
}

// The newest backup is the one written last, whatever its name: a change of
// time zone, or the hour that repeats as summer time ends, names a later
// backup by an earlier local time. --backups lists them in the same order.
TEST_F(Cli, TheNewestBackupIsTheOneWrittenLast) {
    const std::string state = dir.path("state"), folder = state + "/eepio/backups";
    std::map<std::string, std::string> env = sim();
    env["XDG_STATE_HOME"] = state;
    ASSERT_EQ(test::shell("mkdir -p '" + folder + "'").status, 0);
    struct row {
        std::string name, cells;
        std::time_t written;
    };
    // Taken at UTC+14, then an hour later at UTC-11.
    const row rows[] = {
        {"2027-01-08-235000-93c66.bin", std::string(512, '\x33'), 1'799'394'600},
        {"2027-01-07-225000-93c66.bin", std::string(512, '\x44'), 1'799'398'200},
    };
    for (const row& r : rows) {
        writefile(folder + "/" + r.name, r.cells);
        const struct timespec t[2] = {{r.written, 0}, {r.written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + r.name).c_str(), t, 0), 0);
    }
    writefile(chip, std::string(512, '\0'));
    result r = run({"--no-backup", "--restore"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("restoring from " + folder + "/" + rows[1].name + "\n")) << r.err;
    EXPECT_EQ(readfile(chip), rows[1].cells);
    r = run({"--backups"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t first = r.err.find(rows[0].name), second = r.err.find(rows[1].name);
    ASSERT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second) << r.err;
}

// A backup is a regular file: a FIFO, a folder or a link to a device named as
// one is refused before it is opened, where a FIFO would be waited on for
// ever.
TEST_F(Cli, ABackupToRestoreIsARegularFile) {
    const std::string fifo = dir.path("2027-01-08-000000-93c66.bin"), folder = dir.path("2027-01-08-000001-93c66.bin"),
                      link = dir.path("2027-01-08-000002-93c66.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    const std::string cells(512, '\x5A');
    for (const std::string& named : {fifo, folder, link}) {
        writefile(chip, cells);
        // A time-out, so that a FIFO waited on fails the test rather than
        // hanging it.
        const result r = test::shell("timeout 20 env EEPIO_PORT=sim:" + chip + " XDG_STATE_HOME=" +
                                     dir.path("state") + " " + EEPIO_BINARY + " --restore " + named + " 2>&1");
        EXPECT_EQ(r.status, 2) << named;
        EXPECT_EQ(r.out, "--restore: " + named +
                             " is not a regular file, as every backup is (eepio --backups lists them)\n")
            << named;
        EXPECT_EQ(readfile(chip), cells) << named;
        EXPECT_FALSE(test::exists(dir.path("state"))) << "no backup kept of a restore refused";
    }
}

// A cable with nothing on it, or with DO held low, never passes for a chip:
// no backup of nothing, no write reported where none happened.
TEST_F(Cli, NoSuccessWithoutAChip) {
    const std::string cells = image([](int i) { return 0x4200U + static_cast<unsigned>(i); });
    const std::string backup = dir.path("backup.bin"), file = dir.path("load.bin");
    const std::string on = " on sim:" + chip + ": ";
    const std::string nodummy = "no chip answered" + on + "DO was high where a chip sends the dummy 0 of a read";
    const std::string check =
        " (check the cable, the chip's supply, the dolow and open options of sim, ORG and the chip's size)";
    // w and l send nothing after a READ of word 0 that cannot tell the
    // chip's width.
    const std::string nowidth = "the width of the chip" + on.substr(0, on.size() - 2) + " cannot be told: ";
    const std::string heldlow =
        nowidth + "DO never read 1: the line may be held low (check the dolow and open options of sim and the cable)";
    const std::string nothere = nowidth + "no chip answered: DO was high where a chip sends the dummy 0 of a read" + check;
    const std::string low = "warning: DO" + on.substr(0, on.size() - 2) +
                            " never read 1: the line may be stuck low, or the chip may hold only zeros"
                            " (check the dolow and open options of sim and the cable)\n";
    const std::string neverhigh =
        "DO" + on.substr(0, on.size() - 2) +
        " never read 1 in 256 reads: the line is stuck low, or the chip holds only zeros,"
        " which would give an image of all zero bytes (check the dolow and open options of sim and the cable);"
        " nothing was saved to " +
        backup + "\n";
    const std::string stillbusy =
        "the erase of word 3 ran out of polls with the chip" + on.substr(0, on.size() - 2) +
        " still showing busy (DO low): the write sent after it was most likely ignored,"
        " and the chip may be left write-enabled (check the dolow and open options of sim and the chip's supply,"
        " then read the word back with r); word 3 may be left erased (ff ff)\n";
    struct row {
        std::string options;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string backup = "old";  // the backup afterwards
    };
    const row rows[] = {
        // DO stuck low: reads give zeros and a doubt, and a save that
        // never saw DO high replaces no backup.
        {",dolow", {"w", "3", "1", "2"}, 2, heldlow + "; nothing was written\n"},
        {",dolow", {"l", file}, 2, "loading from " + file + "\n" + heldlow + "; nothing was loaded from " + file + "\n"},
        {",dolow", {"r", "3"}, 0, "read:     3:  0  0\n" + low},
        {",dolow", {"s", backup}, 2, "saving to " + backup + "\n" + neverhigh},
        // Nothing connected: the pull-up reads as ones and as ready.
        // (no read: line for the ff ff of a chip that is not there)
        {",open", {"r", "200"}, 2, nodummy + check + "\n"},
        {",open", {"w", "200", "1", "2"}, 2, nothere + "; nothing was written\n"},
        {",open",
         {"s", backup},
         2,
         "saving to " + backup + "\n" + nodummy + " in 256 of 256 reads" + check + "; nothing was saved to " + backup +
             "\n"},
        {",open", {"l", file}, 2, "loading from " + file + "\n" + nothere + "; nothing was loaded from " + file + "\n"},
        // A working chip whose cycle is short or long trips nothing.
        {",busy=100", {"w", "3", "1", "2"}, 0, "write:    3:  1  2\n"},
        {",busy=30000", {"w", "4", "1", "2"}, 0, "write:    4:  1  2\n"},
        // A chip still busy when the 30000 polls of six ticks run out: the
        // write sent after the time-out most likely went to a busy chip.
        {",busy=200000", {"w", "3", "1", "2"}, 2, "erase ready timed out\nwrite:    3:  1  2\n" + stillbusy},
        {",busy=100", {"r", "5"}, 0, "read:     5: 42  5\n"},
    };
    for (const row& c : rows) {
        writefile(chip, cells);
        writefile(backup, "old");
        writefile(file, std::string(512, '\x11'));
        result r = eepio(c.args, c.options);
        EXPECT_EQ(r.status, c.status) << c.options << " " << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.options << " " << c.args[0];
        EXPECT_EQ(readfile(backup), c.backup) << c.options << " " << c.args[0];
        if (c.options == ",open" || c.options == ",dolow") {
            EXPECT_EQ(readfile(chip), cells) << c.options << " " << c.args[0] << ": nothing is stored";
        }
    }
    // A save of nothing creates no file.
    for (const char* options : {",open", ",dolow"}) {
        result s = eepio({"s", dir.path("new.bin")}, options);
        EXPECT_EQ(s.status, 2) << options;
        EXPECT_FALSE(exists(dir.path("new.bin"))) << options;
    }
}

// Each time-out is told at its word, the load goes on, and its end says
// how many words went to a chip that was still busy (its cycle outlasts the
// polls).
TEST_F(Cli, LoadOnAChipStillBusyReportsEachEraseTimeOut) {
    std::string file = dir.path("img");
    writefile(file, "\x01\x02");
    result l = eepio({"l", file}, ",busy=200000");
    EXPECT_EQ(l.status, 2);
    std::string expect = "loading from " + file + "\n" + file +
                         " holds 2 bytes, fewer than the 512 of a 93c66 image: the rest counts as ff\n";
    for (int i = 0; i < 256; ++i) expect += "erase ready timed out\n";
    expect +=
        "the erase of 256 of 256 words from " + file + " ran out of polls with the chip on sim:" + chip +
        " still showing busy (DO low): those words were most likely not written, and the chip may be left"
        " write-enabled (check the dolow and open options of sim and the chip's supply, then load the image again)\n";
    EXPECT_EQ(l.err, expect);
}

TEST_F(Cli, FilesThatCannotBeUsedStopTheCommandBeforeTheChip) {
    std::string cells = image([](int i) { return 0x1100U + static_cast<unsigned>(i); });
    writefile(chip, cells);
    mkdir(dir.path("adir").c_str(), 0755);
    struct row {
        std::vector<std::string> args;
        std::string err;
        bool read = false;  // the chip was read before the file failed
    };
    const row rows[] = {
        {{"l", dir.path("missing")},
         "loading from " + dir.path("missing") + "\ncannot open " + dir.path("missing") +
             ": no such file or directory\n"},
        {{"l", dir.path("adir")},
         "loading from " + dir.path("adir") + "\ncannot read " + dir.path("adir") + ": is a directory\n"},
        {{"s", dir.path("no/such/dir")},
         "saving to " + dir.path("no/such/dir") + "\ncannot create " + dir.path("no/such/dir") +
             ": no such file or directory\n"},
        {{"s", dir.path("adir")},
         "saving to " + dir.path("adir") + "\ncannot create " + dir.path("adir") + ": is a directory\n"},
        {{"s", "/dev/full"}, "saving to /dev/full\ncannot write /dev/full: no space left on device\n", true},
    };
    // The chip's transcript shows that not one instruction reached it
    // (only reads, where the file failed after them); a command refused
    // before the first tick does not even create it.
    const std::string log = ",log=" + dir.path("transcript");
    for (const row& c : rows) {
        result r = eepio(c.args, log);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readfile(chip), cells);
        EXPECT_EQ(exists(dir.path("transcript")), c.read) << c.err;
        std::string transcript = readfile(dir.path("transcript"));
        if (c.read) {
            EXPECT_TRUE(transcript.ends_with(": READ 255: 11ff\n")) << transcript;
        } else {
            EXPECT_EQ(transcript, "");
        }
    }
    if (geteuid() != 0) {  // root reads any file
        std::string locked = dir.path("locked");
        writefile(locked, "ab");
        chmod(locked.c_str(), 0);
        result r = eepio({"l", locked});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "loading from " + locked + "\ncannot open " + locked + ": permission denied\n");
        EXPECT_EQ(readfile(chip), cells);
    }
}

TEST_F(Cli, ASeamThatCannotBeOpenedStopsBeforeAnyFile) {
    std::string backup = dir.path("backup.bin");
    for (const char* value : {"nonsense", "sim", "sim,bogus:x", "gpio,bogus=1"}) {
        result r = run({"s", backup}, {{"EEPIO_PORT", value}});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(exists(backup));
    }
}

// EEPIO_ORDER is little or big (or unset or empty) for a command that
// names an image; anything else is refused before the port is touched.
TEST_F(Cli, AByteOrderThatIsNoneIsRefusedBeforeThePort) {
    const std::string file = dir.path("img.bin");
    writefile(file, "ab" + std::string(510, '\xFF'));
    struct row {
        std::vector<std::string> args;
        std::string order;
        int status;
        std::string err;
    };
    const std::string refusal =
        "EEPIO_ORDER=Big: not a byte order (use little, low byte first, the default; or big,"
        " high byte first)\n";
    const row rows[] = {
        {{"s", file}, "Big", 2, refusal},
        {{"l", file}, "Big", 2, refusal},
        {{"--verify", file}, "Big", 2, refusal},
        {{"--program", file}, "Big", 2, refusal},
        {{"--program", file}, "", 0, ""},  // as unset
        {{"l", file}, "little", 0, ""},
        // a command without an image does not look at it
        {{"r", "5"}, "Big", 0, "read:     5: ff ff\n"},
        {{"--erase"}, "Big", 0, "erasing the chip\nerased: 0 of 256 words written, all 256 verified\n"},
        // a command line too short is refused first
        {{"--verify"}, "Big", 2, "--verify: filename is missing (use eepio --verify filename)\n"},
        {{"--program"}, "Big", 2, "--program: filename is missing (use eepio --program filename)\n"},
    };
    for (const row& c : rows) {
        ::unlink(chip.c_str());
        std::map<std::string, std::string> env = sim();
        env["EEPIO_ORDER"] = c.order;
        result r = run(c.args, env);
        EXPECT_EQ(r.status, c.status) << c.order << " " << testing::PrintToString(c.args);
        if (c.status == 0 && c.err.empty()) continue;
        EXPECT_EQ(r.err, c.err) << c.order << " " << testing::PrintToString(c.args);
        EXPECT_EQ(exists(chip), c.status == 0) << "the port is touched only by a command that runs";
    }
}

// Runs eepio in a session of its own whose controlling terminal is a
// pseudo-terminal 80 columns wide, with eepio in its foreground, as from a
// shell: standard error on it, standard output on /dev/null. Returns what
// the terminal received. With background, a shell with job control runs
// eepio there as a background job (eepio ... &), the shell in front.
result onterminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  bool background = false) {
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);  // no line-end translation: the bytes as written
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> words{EEPIO_BINARY};
    if (background) words = {"/bin/sh", "-c", "set -m; \"$0\" \"$@\" & wait $!", EEPIO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = test::cstrings(words);
    std::vector<std::string> vars{"PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + test::statehome()};
    for (auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp = test::cstrings(vars);
    // Opened by its name in the new session, the terminal becomes its
    // controlling terminal, with the session's group in front.
    const std::string tty = ::ttyname(slave);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, slave);
    posix_spawn_file_actions_addopen(&fa, 2, tty.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(slave);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    result r;
    char b[4096];
    ssize_t n;
    // Read as it comes, so that the program never waits for room; the read
    // fails (EIO) once the last holder of the other side has closed it.
    while ((n = ::read(master, b, sizeof b)) > 0) r.err.append(b, static_cast<std::size_t>(n));
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// What stays on a terminal's screen of text written to it: a carriage
// return goes back to the start of the line, and later characters replace
// earlier ones; blanks at the ends of lines are not seen. A terminal width
// columns wide wraps a character written past its last column to the next
// row; one narrowed to narrow columns before the byte at offset at cuts
// every row there, as a terminal that does not reflow its rows does.
std::string screen(const std::string& text, std::size_t width = std::string::npos,
                   std::size_t narrow = std::string::npos, std::size_t at = std::string::npos) {
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == at) {
            width = narrow;
            for (std::string& l : lines) l.resize(std::min(l.size(), width));
            col = std::min(col, width - 1);
        }
        const char ch = text[i];
        if (ch == '\r') {
            col = 0;
        } else if (ch == '\n') {
            lines.emplace_back();
            col = 0;
        } else {
            if (col == width) {
                lines.emplace_back();
                col = 0;
            }
            std::string& l = lines.back();
            if (l.size() <= col) l.resize(col + 1, ' ');
            l[col++] = ch;
        }
    }
    std::string seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        l.erase(l.find_last_not_of(' ') + 1);
        seen += l + (i + 1 < lines.size() ? "\n" : "");
    }
    return seen;
}

// On a terminal, each whole-chip command shows a progress line from its
// start and blanks it before every other line and at its end: the screen
// then shows exactly what the command writes elsewhere, where no progress
// line is written at all.
TEST_F(Cli, AProgressLineOnATerminalLeavesTheScreenAsItWouldBe) {
    const std::string file = dir.path("img.bin"), backup = dir.path("backup.bin");
    writefile(file, image([](int i) { return 0x1111U * static_cast<unsigned>(i % 7); }));
    struct row {
        std::vector<std::string> args;
        std::string options, chipname;
        std::string first;  // the progress line as it is first drawn
    };
    const row rows[] = {
        {{"s", backup}, "", "", "saving: 0 of 256 words, 0:00 elapsed"},
        {{"l", file}, "", "", "loading: 0 of 256 words, 0:00 elapsed"},
        {{"--verify", file}, "", "", "verifying: 0 of 256 words, 0:00 elapsed"},
        {{"--program", file}, "", "", "reading: 0 of 256 words, 0:00 elapsed"},
        {{"--erase"}, "", "", "reading: 0 of 256 words, 0:00 elapsed"},
        // lines in the middle of the command: the time-out of every erase,
        // on a chip whose cycle outlasts the polls
        {{"l", file}, ",busy=200000,chip=93c46", "93c46", "loading: 0 of 64 words, 0:00 elapsed"},
        // and a verify that lists what differs, on bytes
        {{"--format=raw", "--verify", file}, ",chip=93c46x8", "93c46x8", "verifying: 0 of 128 bytes, 0:00 elapsed"},
    };
    for (const row& c : rows) {
        // Without colour, whose escapes only a terminal gets.
        std::map<std::string, std::string> env{{"EEPIO_CHIP", c.chipname}, {"NO_COLOR", "1"}};
        result runs[2];
        for (result& r : runs) {
            writefile(chip, image([](int i) {
                                return 0x1111U * static_cast<unsigned>(i % 5);
                            }).substr(0, c.chipname.empty() ? 512 : 128));
            env["EEPIO_PORT"] = "sim" + c.options + ":" + chip;
            r = &r == &runs[0] ? onterminal(c.args, env) : run(c.args, env);
        }
        const result& tty = runs[0];
        const result& plain = runs[1];
        const std::string name = testing::PrintToString(c.args) + c.options;
        EXPECT_EQ(tty.status, plain.status) << name;
        EXPECT_NE(tty.err.find("\r" + c.first), std::string::npos) << name << ": " << tty.err;
        std::string seen = screen(tty.err);
        EXPECT_EQ(test::takebackup(seen).empty(), plain.backup.empty()) << name;
        EXPECT_EQ(seen, plain.err) << name;
        EXPECT_EQ(plain.err.find('\r'), std::string::npos) << name;
        EXPECT_EQ(plain.err.find(" elapsed"), std::string::npos) << name;
    }
    // A job in the background leaves the terminal's line to the one in
    // front: it writes what it writes anywhere else.
    writefile(chip, "");
    ::unlink(chip.c_str());
    result bg = onterminal({"s", backup}, {{"EEPIO_PORT", "sim:" + chip}}, true);
    EXPECT_EQ(bg.status, 0) << bg.err;
    EXPECT_EQ(bg.err, "saving to " + backup + "\n");
}

// A load that takes a second or two on the simulated chip, whose progress
// line is longer than its stop line.
struct Slow : Cli {
    Slow() { writefile(dir.path("b"), std::string(2048, '\x5A')); }
    std::map<std::string, std::string> env() const {
        return {{"EEPIO_CHIP", "93c86x8"}, {"EEPIO_PORT", "sim,busy=50000,chip=93c86x8:" + chip}};
    }
    std::string in() const { return "cd '" + dir.path("") + "' && "; }
    static void type(int master, char key) { ASSERT_EQ(::write(master, &key, 1), 1); }
    // The terminal narrowed to 30 columns.
    static void narrow(int master) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 30;
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    }
};

// Ctrl-C: the terminal echoes ^C after the progress line, which is longer
// than the stop line; the echo is blanked with the line.
TEST_F(Slow, CtrlCLeavesNoEchoOnTheStopLine) {
    const std::string seen = atprompt(in() + "\"$0\" l b", env(), " left", [](int m) { type(m, '\x03'); });
    const std::string shown = screen(seen);
    EXPECT_NE(shown.find("stopped by SIGINT: "), std::string::npos) << seen;
    EXPECT_EQ(shown.find("^C"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("elapsed"), std::string::npos) << shown;
}

// Ctrl-Z blanks the line before the program stops; after bg it draws no
// more over what the shell in front writes, and the load still runs to its
// end.
TEST_F(Slow, CtrlZBlanksTheLineAndTheBackgroundGetsNone) {
    const std::string seen = atprompt(in() + "\"$0\" l b; echo \"[stopped $?]\"; bg >/dev/null; wait; echo \"[done]\"",
                                      env(), "\rloading: ", [](int m) { type(m, '\x1a'); });
    const std::string shown = screen(seen);
    const std::size_t at = seen.find("[stopped 148]");
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.find("\rloading: ", at), std::string::npos) << "drawn in the background: " << seen;
    EXPECT_NE(shown.find("[done]"), std::string::npos) << seen;
    EXPECT_EQ(shown.find("^Z"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("elapsed"), std::string::npos) << shown;
    EXPECT_EQ(readfile(chip), std::string(2048, '\x5A')) << "the load ran to its end";
}

// A terminal narrowed while the line is drawn, which cuts its rows: the
// next draw blanks what the old line left on the row, its new last column
// included, and no further (a wrap would take the line to a row the
// carriage return cannot reach): nothing of the line stays on the screen.
TEST_F(Slow, ANarrowedTerminalKeepsNoneOfTheLine) {
    const std::string seen = atprompt(in() + "\"$0\" l b; echo \"[done $?]\"", env(), "\rloading: ", narrow);
    // The first line drawn after the terminal was narrowed is the first cut
    // to its 27 columns.
    std::size_t at = std::string::npos;
    for (std::size_t k = seen.find("\rloading: "); k != std::string::npos; k = seen.find("\rloading: ", k + 1)) {
        if (seen.find_first_of("\r\n", k + 1) - k - 1 <= 27) {
            at = k;
            break;
        }
    }
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(screen(seen, 80, 30, at), "loading from b\n[done 0]\n") << testing::PrintToString(seen);
}

// kill -STOP stops the program with its line on the screen (no handler can
// blank it); after bg it runs in the background, and writes nothing over
// what the shell in front writes: not a draw, not the blanks at the end.
TEST_F(Slow, AfterKillStopAndBgNothingIsWrittenOverTheShell) {
    const std::string seen =
        atprompt(in() + "\"$0\" l b; echo \"[stopped $?]\"; bg >/dev/null; wait; echo \"[done]\"", env(),
                 "\rloading: ", [](int m) { ASSERT_EQ(::kill(-::tcgetpgrp(m), SIGSTOP), 0); });
    const std::size_t at = seen.find("[stopped 147]");
    ASSERT_NE(at, std::string::npos) << seen;
    const std::string after = seen.substr(at);
    for (std::size_t k = after.find('\r'); k != std::string::npos; k = after.find('\r', k + 1))
        EXPECT_EQ(after[k + 1], '\n') << "written over the shell's line: " << after;
    EXPECT_NE(after.find("[done]"), std::string::npos) << seen;
    EXPECT_EQ(after.find("loading"), std::string::npos) << after;
    EXPECT_EQ(readfile(chip), std::string(2048, '\x5A')) << "the load ran to its end";
}

// A terminal narrowed while the line is drawn: the next lines fit the new
// width, so none wraps to a row a carriage return cannot reach.
TEST_F(Slow, ANarrowedTerminalGetsLinesThatFit) {
    const std::string seen = atprompt(in() + "\"$0\" l b", env(), "\rloading: ", narrow);
    const std::size_t last = seen.rfind("\rloading: ");
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(last, seen.find("\rloading: ")) << "drawn once only: " << seen;
    const std::string line = seen.substr(last + 1, seen.find_first_of("\r\n", last + 1) - last - 1);
    EXPECT_LE(line.size(), 27U) << line;
}

}  // namespace
