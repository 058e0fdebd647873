// The built program with images as people have them: Intel HEX and
// S-record files, the hex dump, the hints, the backup before a change, and
// reads that must agree; against the simulated chip.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program.h"

namespace {

using test::readfile;
using test::result;
using test::writefile;

// A chip image of 256 words with word i = f(i), low byte first.
std::string words(const std::function<unsigned(int)>& f) {
    std::string b;
    for (int i = 0; i < 256; ++i) {
        b += static_cast<char>(f(i) & 0xFF);
        b += static_cast<char>((f(i) >> 8) & 0xFF);
    }
    return b;
}

std::string swapped(std::string b) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

unsigned pattern(int i) { return 0x1201U * static_cast<unsigned>(i) + 0x0300U; }

class Images : public testing::Test {
protected:
    test::tempdir dir;
    std::string chip = dir.path("chip.bin");
    std::string state = dir.path("state");

    std::map<std::string, std::string> env(const std::string& options = "") const {
        return {{"EEPIO_PORT", "sim" + options + ":" + chip}, {"XDG_STATE_HOME", state}};
    }
    result eepio(const std::vector<std::string>& args, const std::string& options = "",
                 std::map<std::string, std::string> more = {}) const {
        std::map<std::string, std::string> e = env(options);
        for (auto& [k, v] : more) e[k] = v;
        return test::run(args, e);
    }
    std::string objcopy(const std::string& raw, const char* to) const {
        const std::string out = dir.path(std::string("by-objcopy.") + to);
        EXPECT_EQ(test::shell("objcopy -I binary -O " + std::string(to) + " " + raw + " " + out).status, 0);
        return out;
    }
};

// objcopy's records of an image load, verify and program as that image, and
// one line says which format was read.
TEST_F(Images, RecordsLoadVerifyAndProgramAsTheImage) {
    const std::string raw = dir.path("img.bin");
    const std::string img = words(pattern);
    writefile(raw, img);
    for (const char* f : {"ihex", "srec"}) {
        const std::string file = objcopy(raw, f);
        const std::string line = "read " + file + " as " + (std::string(f) == "ihex" ? "Intel HEX" : "S-record") +
                                 ": all 512 bytes of a 93c66 image\n";
        writefile(chip, std::string(512, '\xff'));
        result l = eepio({"l", file});
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(l.err, "loading from " + file + "\n" + line);
        EXPECT_EQ(readfile(chip), img) << f;
        result v = eepio({"--verify", file});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.err, "verifying against " + file + "\n" + line + "all 256 words match " + file + "\n");
        writefile(chip, std::string(512, '\0'));
        result p = eepio({"--program", file});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, "programming from " + file + "\n" + line + "programmed from " + file +
                             ": 256 of 256 words written, all 256 verified\n");
        EXPECT_EQ(readfile(chip), img) << f;
    }
    // Records that give part of the image: the rest is ff.
    const std::string part = dir.path("part.hex");
    writefile(part, ":020002003412B6\r\n:00000001FF\r\n");
    writefile(chip, std::string(512, '\0'));
    result p = eepio({"--program", part});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(
        p.err.find("read " + part + " as Intel HEX: 2 of the 512 bytes of a 93c66 image, the rest counts as ff\n"),
        std::string::npos)
        << p.err;
    std::string want(512, '\xff');
    want[2] = 0x34, want[3] = 0x12;
    EXPECT_EQ(readfile(chip), want);
}

// A file that looks like records but does not parse, or gives a byte past
// the chip, is refused before the port is touched, naming its line; one
// that does not look like text records is the raw image, as always.
TEST_F(Images, RecordsThatDoNotParseAreRefusedAndRawStaysRaw) {
    const std::string file = dir.path("x.hex");
    struct row {
        std::string text;
        std::string err;
    };
    const row rows[] = {
        {":020000001234B9\r\n:00000001FF\r\n",
         file + " line 1: the checksum is B9 where the record's bytes call for B8: not Intel HEX as it stands"
                " (--format=raw takes the file as bytes)\n"},
        {":020000001234B8\r\n", file + " line 2: no end-of-file record (:00000001FF): the file may be cut short: not"
                                       " Intel HEX as it stands (--format=raw takes the file as bytes)\n"},
        {":0201FF001234B8\r\n:00000001FF\r\n",
         file + " line 1: address 0x0200 is past the 512 bytes of the image of a 93c66 (name the chip the file was"
                " made for)\n"},
        {"S10500001234B5\r\nS9030000FC\r\n",
         file + " line 1: the checksum is B5 where the record's bytes call for B4: not S-record as it stands"
                " (--format=raw takes the file as bytes)\n"},
    };
    for (const char* cmd : {"l", "--verify", "--program"}) {
        for (const row& c : rows) {
            writefile(file, c.text);
            writefile(chip, std::string(512, '\x42'));
            result r = eepio({cmd, file}, ",log=" + dir.path("log"));
            EXPECT_EQ(r.status, 2) << cmd << " " << c.text;
            const std::string heading = std::string(cmd) == "l"          ? "loading from "
                                        : std::string(cmd) == "--verify" ? "verifying against "
                                                                         : "programming from ";
            EXPECT_EQ(r.err, heading + file + "\n" + c.err) << cmd;
            EXPECT_EQ(readfile(chip), std::string(512, '\x42'));
            EXPECT_FALSE(test::exists(dir.path("log"))) << "the port was not opened";
            EXPECT_FALSE(test::exists(state)) << "no backup";
        }
    }
    // A raw image whose first byte is a colon, or S and a digit, is taken
    // for records, and refused as text that does not parse, rather than
    // programmed as the text of a defective record file would be. One of
    // the chip's raw image size is most likely one that s saved: the
    // refusal says so. --format=raw takes it.
    const std::string bin = dir.path("x.bin");
    std::string img = words(pattern), srec = img;
    img[0] = ':';
    srec[0] = 'S', srec[1] = '3';
    std::string beyond = ":020200001234B6\r\n";
    beyond += img.substr(beyond.size());
    const std::string sized = " (it holds 512 bytes, the size of a 93c66's raw image: --format=raw takes it as raw bytes)\n";
    struct begun {
        std::string bytes, end;
    };
    const begun begins[] = {
        {img, ": not Intel HEX as it stands" + sized},
        {srec, ": not S-record as it stands" + sized},
        // A first line that parses, and gives a byte past the image.
        {beyond, " of a 93c66 (name the chip the file was made for; " + sized.substr(2)},
        {img.substr(0, 511), ": not Intel HEX as it stands (--format=raw takes the file as bytes)\n"},
        {img + "x", ": not Intel HEX as it stands (--format=raw takes the file as bytes)\n"},
    };
    for (const begun& b : begins) {
        writefile(bin, b.bytes);
        for (const char* cmd : {"l", "--verify", "--program"}) {
            writefile(chip, std::string(512, '\x42'));
            result r = eepio({cmd, bin});
            EXPECT_EQ(r.status, 2) << cmd << " " << b.bytes.size();
            EXPECT_NE(r.err.find(bin + " line 1: "), std::string::npos) << r.err;
            EXPECT_TRUE(r.err.ends_with(b.end)) << r.err;
            EXPECT_EQ(readfile(chip), std::string(512, '\x42')) << cmd;
        }
    }
    writefile(bin, img);
    writefile(chip, std::string(512, '\x42'));
    result l = eepio({"--format=raw", "l", bin});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "loading from " + bin + "\n");
    EXPECT_EQ(readfile(chip), img);
    // One that begins like text but not like records is raw, as always.
    img = std::string("Serial 1234\n") + std::string(500, '\x01');
    writefile(bin, img);
    l = eepio({"l", bin});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "loading from " + bin + "\n");
    EXPECT_EQ(readfile(chip), img);
}

// A file of records with a defect on its first line (a blank line or a
// byte-order mark first, CR line ends, a lower-case S, a space first) was
// taken for a raw image and programmed as text; each now reads as the
// records it is, and a defect inside the first record is refused naming
// line 1, as on any other line.
TEST_F(Images, TheFirstLineOfRecordsIsReadAsAnyOther) {
    const std::string file = dir.path("blank.hex"), other = dir.path("blank.txt");
    std::string want(512, '\xff');
    want[0] = 0x34, want[1] = 0x12;
    const std::string good[] = {
        "\n:020000003412B8\n:00000001FF\n",
        "\xEF\xBB\xBF:020000003412B8\r\n:00000001FF\r\n",
        ":020000003412B8\r:00000001FF\r",
        "s10500003412b4\ns9030000fc\n",
        " :020000003412B8\n:00000001FF\n",
    };
    for (const std::string& text : good) {
        for (const std::string& f : {file, other}) {
            writefile(f, text);
            writefile(chip, std::string(512, '\0'));
            result p = eepio({"--program", f});
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(readfile(chip), want) << text;
        }
    }
    const std::string bad[] = {
        ":0200 00003412B8\n:00000001FF\n",
        std::string(":0200\0" "00003412B8\n:00000001FF\n", 27),
        ":02000000\n:00000001FF\n",
    };
    for (const std::string& text : bad) {
        for (const std::string& f : {file, other}) {
            writefile(f, text);
            writefile(chip, std::string(512, '\0'));
            result p = eepio({"--program", f});
            EXPECT_EQ(p.status, 2) << text;
            EXPECT_NE(p.err.find("\n" + f + " line 1: "), std::string::npos) << p.err;
            EXPECT_EQ(readfile(chip), std::string(512, '\0')) << text;
        }
    }
}

// The dump is hexdump -C of the image s saves, in either byte order and in
// 8-bit organisation, on standard output alone.
TEST_F(Images, TheDumpIsHexdumpOfTheSavedImage) {
    struct row {
        const char* name;
        std::string options;
        std::map<std::string, std::string> more;
    };
    const row rows[] = {
        {"little", "", {}},
        {"big", "", {{"EEPIO_ORDER", "big"}}},
        {"8-bit", ",chip=93c66x8", {{"EEPIO_CHIP", "93c66x8"}}},
        {"8-bit big", ",chip=93c66x8", {{"EEPIO_CHIP", "93c66x8"}, {"EEPIO_ORDER", "big"}}},
    };
    std::string img = words(pattern);
    for (int i = 100; i < 140; ++i) img[static_cast<std::size_t>(i)] = 'A';  // a run hexdump squeezes
    for (const row& c : rows) {
        writefile(chip, img);
        const std::string saved = dir.path("saved.bin");
        ASSERT_EQ(eepio({"s", saved}, c.options, c.more).status, 0) << c.name;
        result d = eepio({"--dump"}, c.options, c.more);
        EXPECT_EQ(d.status, 0) << c.name << d.err;
        EXPECT_EQ(d.err, "") << c.name;
        const result h = test::shell("hexdump -C " + saved);
        EXPECT_EQ(d.out, h.out) << c.name;
        EXPECT_EQ(readfile(chip), img);
    }
}

// A dump or a fingerprint that cannot be written is never a success: a
// closed standard output is known before the first tick, a full disk and a
// reader that has gone when it is written.
TEST_F(Images, ADumpOrASumThatCannotBeWrittenIsStatus2) {
    writefile(chip, words(pattern));
    const std::string log = dir.path("log");
    struct row {
        const char* name;
        std::string redirect;
        std::string err;
        bool ticked;
    };
    const row rows[] = {
        {"closed", ">&-", "cannot write %s to standard output: it is closed (redirect it to a file or a pipe)\n",
         false},
        {"read only", "1</dev/null",
         "cannot write %s to standard output: it is open for reading only (bad file descriptor: redirect it to"
         " a file or a pipe with >)\n",
         false},
        {"full", ">/dev/full", "cannot write %s to standard output: no space left on device\n", true},
    };
    for (const auto& [command, what] :
         {std::pair<std::string, std::string>{"--dump", "the dump"}, {"--sum", "the fingerprint"}}) {
        SCOPED_TRACE(command);
        const std::string prog = "EEPIO_PORT=sim,log=" + log + ":" + chip + " " + EEPIO_BINARY + " " + command;
        for (const row& c : rows) {
            test::shell("rm -f " + log);
            result r = test::shell(prog + " " + c.redirect + " 2>" + dir.path("err") + "; echo $?");
            EXPECT_EQ(r.out, "2\n") << c.name;
            std::string err = c.err;
            err.replace(err.find("%s"), 2, what);
            EXPECT_EQ(readfile(dir.path("err")), err) << c.name;
            EXPECT_EQ(readfile(log).find("READ 0") != std::string::npos, c.ticked) << c.name;
        }
        // a reader that has gone: SIGPIPE does not end it with no word
        result p = test::proc({command}, env(), false, 0, 1).wait();
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.signal, 0);
        EXPECT_EQ(p.err, "cannot write " + what + " to standard output: broken pipe\n");
    }
}

TEST_F(Images, AFileTheOtherWayRoundGetsAHint) {
    const std::string img = words(pattern), file = dir.path("img.bin");
    struct row {
        const char* name;
        std::string chipfile, file, options;
        std::map<std::string, std::string> more;
        std::string hint;
    };
    const row rows[] = {
        {"swapped",
         img,
         swapped(img),
         "",
         {},
         "hint: most words of " + file +
             " match the chip with their two bytes swapped: the file may hold its words"
             " high byte first (--order=big), or be an image of the chip in 8-bit"
             " organisation\n"},
        {"swapped, read high byte first",
         img,
         img,
         "",
         {{"EEPIO_ORDER", "big"}},
         "hint: most words of " + file +
             " match the chip with their two bytes swapped: the file may hold its words"
             " low byte first (--order=little), or be an image of the chip in 8-bit"
             " organisation\n"},
        {"a 16-bit image on an 8-bit chip",
         img,
         swapped(img),
         ",chip=93c66x8",
         {{"EEPIO_CHIP", "93c66x8"}},
         "hint: most bytes of " + file +
             " match the chip with each two bytes swapped: the file may be an image of"
             " the chip in 16-bit organisation, where the chip is read in 8-bit"
             " organisation (ORG low)\n"},
        {"different", img, std::string(512, '\x33'), "", {}, ""},
    };
    for (const row& c : rows) {
        writefile(chip, c.chipfile);
        writefile(file, c.file);
        result v = eepio({"--verify", file}, c.options, c.more);
        EXPECT_EQ(v.status, 1) << c.name;
        const std::size_t last = v.err.rfind(" differ from " + file + "\n");
        ASSERT_NE(last, std::string::npos) << v.err;
        EXPECT_EQ(v.err.substr(v.err.find('\n', last) + 1), c.hint) << c.name;
        // --program says the same before its first write, and writes the
        // file as it is: it is only a hint.
        result p = eepio({"--program", file}, c.options, c.more);
        EXPECT_EQ(p.status, 0) << c.name << p.err;
        EXPECT_EQ(c.hint.empty() || p.err.find(c.hint) != std::string::npos, true) << c.name << p.err;
        EXPECT_EQ(readfile(chip), c.more.contains("EEPIO_ORDER") ? swapped(c.file) : c.file) << c.name;
    }
}

// The backup holds what the chip held before --program or --erase changed
// it; where it cannot be written, nothing is written to the chip.
TEST_F(Images, ABackupComesBeforeEveryChangeOrNothingIsWritten) {
    const std::string old = words(pattern), file = dir.path("new.bin");
    writefile(file, std::string(512, '\x5a'));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--program", file}, {"--erase"}}) {
        test::shell("rm -rf " + state);
        writefile(chip, old);
        result r = eepio(args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.backup.rfind(state + "/eepio/backups/", 0), 0U) << r.backup;
        EXPECT_EQ(readfile(r.backup), old);
        EXPECT_NE(readfile(chip), old);
        // under HOME when XDG_STATE_HOME is not set
        const std::string home = dir.path("home");
        writefile(chip, old);
        result h = test::run(args, {{"EEPIO_PORT", "sim:" + chip}, {"HOME", home}});
        EXPECT_EQ(h.status, 0) << h.err;
        ASSERT_EQ(h.backup.rfind(home + "/.local/state/eepio/backups/2", 0), 0U) << h.backup;
        EXPECT_EQ(readfile(h.backup), old);

        // A folder that cannot be made: not one write tick.
        writefile(chip, old);
        writefile(dir.path("plain"), "");
        const std::string log = dir.path("log");
        result n = eepio(args, ",log=" + log, {{"XDG_STATE_HOME", dir.path("plain")}});
        EXPECT_EQ(n.status, 2);
        const std::string heading = args[0] == "--erase" ? "erasing the chip\n" : "programming from " + file + "\n";
        EXPECT_EQ(n.err, heading + "cannot write a backup of the chip in " + dir.path("plain") +
                             "/eepio/backups: not a directory; nothing was written to the chip (--no-backup goes on"
                             " without one)\n");
        EXPECT_EQ(readfile(chip), old);
        const std::string t = readfile(log);
        EXPECT_NE(t.find("READ 255"), std::string::npos);
        EXPECT_EQ(t.find("EWEN"), std::string::npos) << "no write was enabled";
        // neither XDG_STATE_HOME nor HOME
        result none = test::run(args, {{"EEPIO_PORT", "sim:" + chip}, {"HOME", ""}});
        EXPECT_EQ(none.status, 2);
        EXPECT_EQ(none.err, heading +
                                "cannot write a backup of the chip: neither XDG_STATE_HOME nor HOME is set to an"
                                " absolute path;"
                                " nothing was written to the chip (--no-backup goes on without one)\n");
        EXPECT_EQ(readfile(chip), old);
    }
    // w and l keep their waveforms and make no backup.
    test::shell("rm -rf " + state);
    EXPECT_EQ(eepio({"w", "5", "1", "2"}).status, 0);
    EXPECT_EQ(eepio({"l", file}).status, 0);
    EXPECT_FALSE(test::exists(state));
}

}  // namespace

namespace {

// --format sets what s writes and forces what the others read.
TEST_F(Images, FormatWritesAndForces) {
    const std::string img = words(pattern);
    for (auto [f, name] : {std::pair{"ihex", "Intel HEX"}, std::pair{"srec", "S-record"}}) {
        writefile(chip, img);
        const std::string file = dir.path(std::string("chip.") + f), back = dir.path("back.bin");
        result s = eepio({std::string("--format=") + f, "s", file});
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.err, "saving to " + file + "\n");
        ASSERT_EQ(test::shell("objcopy -I " + std::string(f) + " -O binary " + file + " " + back).status, 0);
        EXPECT_EQ(readfile(back), img) << f;
        writefile(chip, std::string(512, '\xff'));
        result l = eepio({"--format", f, "l", file});
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.err.find(std::string(" as ") + name + ": all 512 bytes"), std::string::npos) << l.err;
        EXPECT_EQ(readfile(chip), img);
        // forced on the raw image: refused by its first line
        writefile(back, img);
        result r = eepio({std::string("--format=") + f, "--verify", back});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(back + " line 1: "), std::string::npos) << r.err;
    }
    // Without --format, s writes raw bytes whatever the name, and says so
    // in one line when the name says records.
    const std::string hex = dir.path("named.hex");
    writefile(chip, img);
    for (auto [name, f] : {std::pair{"named.hex", "--format=ihex writes Intel HEX"},
                           std::pair{"named.S19", "--format=srec writes S-record"},
                           std::pair{"named.mot", "--format=srec writes S-record"}}) {
        const std::string path = dir.path(name);
        result s = eepio({"s", path});
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.err, "saving to " + path + "\nwrote " + path + " as raw bytes, as s does without --format (" + f +
                             " records)\n");
        EXPECT_EQ(readfile(path), img);
    }
    result plain = eepio({"--format=raw", "s", hex});
    EXPECT_EQ(plain.err, "saving to " + hex + "\n") << "raw by name: nothing more to say";
    // --format=raw takes a file of records as the bytes it is.
    const std::string text = ":020000001234B8\r\n:00000001FF\r\n";
    writefile(hex, text);
    result l = eepio({"--format=raw", "l", hex});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "loading from " + hex + "\n" + hex +
                         " holds 30 bytes, fewer than the 512 of a 93c66 image: the rest counts as ff\n");
    EXPECT_EQ(readfile(chip), text + std::string(512 - text.size(), '\xff'));
}

// Options of this kind typed wrong, or for a command they do nothing for,
// are refused before the port is touched.
TEST_F(Images, TheirOptionsAreRefusedWhereTheyDoNothing) {
    const std::string file = dir.path("img.bin");
    writefile(file, words(pattern));
    const std::vector<std::string> rows[] = {
        {"--format=hex", "s", file}, {"--format=", "s", file},
        {"--format=ihex", "r", "5"}, {"--format=raw", "--dump"},
        {"--reads=0", "s", file},    {"--reads=10", "s", file},
        {"--reads=2x", "--dump"},    {"--reads=", "--dump"},
        {"--reads=-1", "--dump"},    {"--reads=2", "w", "5", "1", "2"},
        {"--reads=2", "l", file},    {"--no-backup=1", "--erase"},
        {"--no-backup", "s", file},  {"--no-backup", "--verify", file},
        {"--order=big", "r", "5"},   {"--order=little", "w", "5", "1", "2"},
        {"--reads=0xa", "s", file},  {"--reads=-0x2", "s", file},
    };
    for (const auto& args : rows) {
        result r = test::run(args, {{"EEPIO_PORT", "nonsense"}, {"XDG_STATE_HOME", state}});
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("EEPIO_PORT"), std::string::npos) << "the port is not looked at: " << r.err;
    }
}

// The refusal of such an option names the commands it is for, the
// commands whose rows take it, in the order --help lists them.
TEST_F(Images, TheRefusalOfAnOptionForAnotherCommandNamesTheCommandsItIsFor) {
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"--format=ihex", "r", "5"}, "--format: r does not take it (only s, l, --verify and --program do)\n"},
        {{"--reads=2", "l", "x.bin"},
         "--reads: l does not take it (only s, --verify, --program, --erase, --restore, --dump, --set, --edit, --blank"
         " and --sum do)\n"},
        {{"--no-backup", "--dump"},
         "--no-backup: --dump does not take it (only --program, --erase, --restore, --set and --edit, which keep a"
         " backup, do)\n"},
    };
    for (const row& c : rows) {
        result r = test::run(c.args, {{"EEPIO_PORT", "nonsense"}, {"XDG_STATE_HOME", state}});
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

// --reads takes a number as pos, hb and lb do: 0x and a plus sign too.
TEST_F(Images, ReadsTakesANumberAsTheArgumentsDo) {
    writefile(chip, words(pattern));
    for (const char* n : {"--reads=0x2", "--reads=+2", "--reads=02"}) {
        result r = eepio({n, "--dump"});
        EXPECT_EQ(r.status, 0) << n << ": " << r.err;
        EXPECT_EQ(r.err, "") << n;
    }
}

TEST_F(Images, ReadsMustAgree) {
    const std::string img = words(pattern), file = dir.path("saved.bin"), log = dir.path("log");
    // Without an unstable cell: the image of one read, read twice.
    writefile(chip, img);
    result two = eepio({"--reads=2", "s", file}, ",log=" + log);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(readfile(file), img);
    const std::string t = readfile(log);
    std::size_t reads = 0;
    for (std::size_t at = t.find(": READ "); at != std::string::npos; at = t.find(": READ ", at + 1)) ++reads;
    EXPECT_EQ(reads, 512U);
    result d = eepio({"--reads=9", "--dump"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, test::shell("hexdump -C " + file).out);

    // With one: nothing saved, dumped, compared or written, and the cell named.
    const std::string other = dir.path("other.bin");
    writefile(other, std::string(512, '\x11'));
    struct row {
        std::vector<std::string> args;
        std::string heading, notdone;
    };
    const row rows[] = {
        {{"--reads=2", "s", file}, "saving to " + file + "\n", "nothing was saved to " + file},
        {{"--reads=3", "--dump"}, "", "nothing was dumped"},
        {{"--reads=2", "--verify", other},
         "verifying against " + other + "\n",
         "the chip was not compared with " + other},
        {{"--reads=2", "--program", other}, "programming from " + other + "\n", "nothing was written"},
        {{"--reads=2", "--erase"}, "erasing the chip\n", "nothing was written"},
    };
    for (const row& c : rows) {
        test::shell("rm -rf " + file + " " + state);
        writefile(chip, img);
        result r = eepio(c.args, ",unstable=77");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        const int n = c.args[0] == "--reads=3" ? 3 : 2;
        std::string values;
        for (int k = 1; k <= n; ++k) {
            char b[16];
            std::snprintf(b, sizeof b, "%02x %02x", ((pattern(77) >> 8) & 0xFF) ^ 0,
                          (pattern(77) & 0xFF) ^ static_cast<unsigned>(k));
            values += (k > 1 ? ", " : "") + std::string(b);
        }
        std::string err = c.heading + "word 77 read " + values + "\nthe " + std::to_string(n) +
                          " reads of the chip on sim:" + chip + " disagree in 1 word; " + c.notdone +
                          " (a chip read in circuit, long wires or a board that is powered change reads: check them"
                          " and read again)\n";
        if (c.args[1] == "--program" || c.args[1] == "--erase")
            err += "stopped with 0 of 256 words written" +
                   std::string(c.args[1] == "--program" ? " from " + other : "") + ", 0 of 256 verified\n";
        EXPECT_EQ(r.err, err) << c.args[1];
        EXPECT_FALSE(test::exists(file));
        EXPECT_FALSE(test::exists(state)) << "no backup of a chip that did not read the same";
        EXPECT_EQ(readfile(chip), img);
    }
    // and --reads=1 is the one read of before, unstable cell and all
    writefile(chip, img);
    EXPECT_EQ(eepio({"--reads=1", "s", file}, ",unstable=77").status, 0);
}

TEST_F(Images, NoBackupGoesWithout) {
    writefile(chip, words(pattern));
    result r = eepio({"--no-backup", "--erase"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.backup, "");
    EXPECT_EQ(r.err, "erasing the chip\nerased: 256 of 256 words written, all 256 verified\n");
    EXPECT_FALSE(test::exists(state));
}

}  // namespace
