// --set, --edit, --blank and --sum of the built program on the simulated
// chip: the cells the chip file holds afterwards, the backup and the lines,
// in either byte order and with 8-bit cells; the editor is a script the test
// writes, and the question is asked on a pseudo-terminal.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "tests/support/terminal.h"

namespace {

using test::exists;
using test::readfile;
using test::result;
using test::writefile;

// What the chip file of a chip of n bytes starts as: byte i is i, so that
// every byte an edit changes is seen as it was.
std::string counting(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i);
    return b;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The names in a folder.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> all;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") all.push_back(n);
        }
        ::closedir(d);
    }
    return all;
}

// A chip of 0101 words, in the test's own process, whose word 5 another
// hand sets to 1234 at tick at.
struct changing : bus::tickseam {
    explicit changing(long tick) : at(tick) {
        for (auto& v : c.mem) v = 0x0101;
    }
    sim::eeprom c{sim::config{}};
    long at;
    long ticks = 0;
    void out(std::uint8_t w) override {
        if (++ticks == at) c.mem[5] = 0x1234;
        c.out(w);
    }
    std::uint8_t in() override { return c.in(); }
};

class Edit : public testing::Test {
protected:
    test::tempdir dir;
    std::string chip = dir.path("chip.bin"), tmp = dir.path("tmp");
    Edit() { ::mkdir(tmp.c_str(), 0700); }

    std::map<std::string, std::string> env(const std::string& chipname = "93c66", const std::string& order = "") const {
        std::map<std::string, std::string> e{{"EEPIO_PORT", "sim:" + chip},
                                             {"EEPIO_CHIP", chipname},
                                             {"XDG_STATE_HOME", dir.path("state")},
                                             {"TMPDIR", tmp}};
        if (!order.empty()) e["EEPIO_ORDER"] = order;
        return e;
    }
    // eepio with standard input on /dev/null, as from a script: its
    // standard error, and the backup named in it taken out.
    result eepio(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars) const {
        std::string cmd = "env -i PATH=/usr/bin:/bin";
        for (const auto& [k, v] : vars) cmd.append(" ").append(quoted(k + "=" + v));
        cmd.append(" ").append(quoted(EEPIO_BINARY));
        for (const std::string& a : args) cmd.append(" ").append(quoted(a));
        result r = test::shell(cmd + " </dev/null 2>&1 >/dev/null");
        r.err = r.out;
        r.out.clear();
        r.backup = test::takebackup(r.err);
        return r;
    }
    // args run in the test's own process on seam, with an editor that
    // types de ad over the 01 01 at offset 0x10.
    test::outcome edited(changing& seam, const std::vector<std::string>& args) const {
        ::setenv("VISUAL", editor("ed", "sed -i '2s/^\\(00000010  \\)01 01/\\1de ad/' \"$1\"").c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const test::outcome o = test::start(args, test::borrow(seam));
        ::unsetenv("VISUAL");
        ::unsetenv("TMPDIR");
        return o;
    }
    // An editor: a script of the test's own, body after its #! line, with
    // the file to edit in $1.
    std::string editor(const std::string& name, const std::string& body) const {
        const std::string path = dir.path(name);
        writefile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(Edit, SetWritesTheBytesAtTheOffsetsOfTheDumpInEitherOrder) {
    struct row {
        const char* chipname;
        const char* order;
        std::size_t bytes;
        std::string edits;
        std::string lines;                            // the change, then the last line
        std::vector<std::pair<int, int>> afterwards;  // chip file offsets and their bytes
    };
    const row rows[] = {
        {"93c66",
         "little",
         512,
         "0x10=de:ad:be:ef,0x20=01",
         "00000010: 10 11 12 13 -> de ad be ef\n00000020: 20 -> 01\nset: 3 of 256 words written, all 256 verified\n",
         {{0x10, 0xde}, {0x11, 0xad}, {0x12, 0xbe}, {0x13, 0xef}, {0x20, 0x01}, {0x21, 0x21}}},
        // High byte first: offset 0x10 is word 8's high byte, which the
        // chip file (low byte first) holds at 0x11.
        {"93c66",
         "big",
         512,
         "0x10=dead,511=ff",
         "00000010: 11 10 -> de ad\n000001ff: fe -> ff\nset: 2 of 256 words written, all 256 verified\n",
         {{0x10, 0xad}, {0x11, 0xde}, {0x1fe, 0xff}, {0x1ff, 0xff}}},
        {"93c46x8",
         "big",
         128,
         "0x7f=aa,0=de ad",
         "0000007f: 7f -> aa\n00000000: 00 01 -> de ad\nset: 3 of 128 bytes written, all 128 verified\n",
         {{0, 0xde}, {1, 0xad}, {2, 2}, {0x7f, 0xaa}}},
        // The same bytes as the chip holds: nothing to write.
        {"93c86",
         "little",
         2048,
         "0x7ff=ff",
         "000007ff: ff -> ff\nset: 0 of 1024 words written, all 1024 verified\n",
         {{0x7ff, 0xff}}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.chipname) + " " + c.order + " " + c.edits);
        const std::string before = counting(c.bytes);
        writefile(chip, before);
        const result r = eepio({"--set", c.edits}, env(c.chipname, c.order));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.lines);
        const std::string after = readfile(chip);
        ASSERT_EQ(after.size(), c.bytes);
        std::string want = before;
        for (const auto& [at, v] : c.afterwards) want[static_cast<std::size_t>(at)] = static_cast<char>(v);
        EXPECT_EQ(after, want) << "only the bytes edited";
        ASSERT_NE(r.backup, "");
        EXPECT_EQ(readfile(r.backup), before) << "the backup holds the chip as it was";
    }
}

// A mistake in the edits is refused before the chip is touched: the chip
// file is never made.
TEST_F(Edit, SetRefusesABadEditBeforeAnyTick) {
    const std::string forms = " (use two hex digits a byte: de:ad:be:ef, \"de ad be ef\" or deadbeef)";
    struct row {
        const char* chipname;
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {"93c66",
         {"--set", "0x200=00"},
         "--set: 0x200=00 reaches past the 512 bytes of a 93c66 image (offsets 0 to 0x1ff); --dump shows them"},
        {"93c66",
         {"--set", "0x1ff=0102"},
         "--set: 0x1ff=0102 reaches past the 512 bytes of a 93c66 image (offsets 0 to 0x1ff); --dump shows them"},
        {"93c46x8",
         {"--set", "128=00"},
         "--set: 128=00 reaches past the 128 bytes of a 93c46x8 image (offsets 0 to 0x7f); --dump shows them"},
        {"93c66",
         {"--set", "-1=00"},
         "--set: -1=00 reaches past the 512 bytes of a 93c66 image (offsets 0 to 0x1ff); --dump shows them"},
        {"93c66",
         {"--set", "0x100000010=00"},
         "--set: 0x100000010=00 reaches past the 512 bytes of a 93c66 image (offsets 0 to 0x1ff); --dump shows them"},
        {"93c66",
         {"--set", "-4294967295=00"},
         "--set: -4294967295=00 reaches past the 512 bytes of a 93c66 image (offsets 0 to 0x1ff); --dump shows them"},
        // --dump shows offsets as eight hex digits without 0x: one typed
        // as it shows them reads otherwise in decimal
        {"93c66",
         {"--set", "00000010=aa"},
         "--set: 00000010=aa: the offset 00000010 is ambiguous with its leading zero (write 0x10 for the offset --dump"
         " shows as 00000010, or 16 in decimal)"},
        {"93c66",
         {"--set", "0x20=00,+0150=aa"},
         "--set: +0150=aa: the offset +0150 is ambiguous with its leading zero (write 0x150 for the offset --dump"
         " shows as 00000150, or 336 in decimal)"},
        {"93c66",
         {"--set", "00=aa"},
         "--set: 00=aa: the offset 00 is ambiguous with its leading zero (write 0x0 for the offset --dump shows as"
         " 00000000, or 0 in decimal)"},
        {"93c66", {"--set", "0x10=zz"}, "--set: 0x10=zz: zz are not bytes" + forms},
        {"93c66", {"--set", "0x10=abc"}, "--set: 0x10=abc: abc are not bytes" + forms},
        {"93c66", {"--set", "0x10=de::ad"}, "--set: 0x10=de::ad: de::ad are not bytes" + forms},
        {"93c66", {"--set", "0x10=:de"}, "--set: 0x10=:de: :de are not bytes" + forms},
        {"93c66", {"--set", "0x10=de:"}, "--set: 0x10=de:: de: are not bytes" + forms},
        {"93c66", {"--set", "0x10=0xde"}, "--set: 0x10=0xde: 0xde are not bytes" + forms},
        {"93c66", {"--set", "0x10="}, "--set: 0x10=: \"\" are not bytes" + forms},
        {"93c66",
         {"--set", "ten=00"},
         "--set: ten=00: the offset ten is not a number (use decimal digits, or 0x and hexadecimal digits, as --dump"
         " shows offsets)"},
        {"93c66",
         {"--set", "0x10"},
         "--set: 0x10 is not OFFSET=BYTES (use 0x10=de:ad:be:ef; a comma goes between edits)"},
        {"93c66",
         {"--set", "0x10=00,"},
         "--set: \"\" is not OFFSET=BYTES (use 0x10=de:ad:be:ef; a comma goes between edits)"},
        {"93c66", {"--set", ""}, "--set: no edit given (use eepio --set OFFSET=BYTES, as 0x10=de:ad:be:ef)"},
        {"93c66",
         {"--set", "0x10=aabb,0x11=cc"},
         "--set: byte 0x11 is given twice, by 0x10=aabb and by 0x11=cc (give each byte once)"},
        {"93c66",
         {"--set", "16=00,0x10=00"},
         "--set: byte 0x10 is given twice, by 16=00 and by 0x10=00 (give each byte once)"},
        {"93c66", {"--set"}, "--set: edits is missing (use eepio --set edits)"},
        {"93c66", {"--yes", "--set", "0=00"}, "--yes: --set does not take it (only --edit asks before it writes)"},
        {"93c66",
         {"--order=big", "--blank"},
         "--order: --blank does not take it (only s, l, --verify, --program, --dump, --set, --edit and --sum do)"},
        {"93c66", {"--sum", "extra"}, "--sum: extra is one argument too many (use eepio --sum)"},
        {"93c66",
         {"--format=raw", "--sum"},
         "--format: --sum does not take it (only s, l, --verify and --program do)"},
        {"93c66",
         {"--no-backup", "--sum"},
         "--no-backup: --sum does not take it (only --program, --erase, --restore, --set and --edit, which keep a"
         " backup, do)"},
        {"93c66",
         {"--format=raw", "--edit"},
         "--format: --edit does not take it (only s, l, --verify and --program do)"},
        {"93c66",
         {"--edit"},
         "--edit: standard input is no terminal to ask on before the edit is written (give --yes to write it without"
         " asking)"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ::unlink(chip.c_str());
        const result r = eepio(c.args, env(c.chipname));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_FALSE(exists(chip)) << "the port was touched";
    }
}

// The editor gets the dump of every line in a file of the program's own,
// mode 0600, in TMPDIR, which is gone afterwards; the bytes it changes are
// shown and programmed. VISUAL wins over EDITOR.
TEST_F(Edit, EditProgramsWhatTheEditorChanged) {
    const std::string seen = dir.path("seen");
    const std::string good =
        editor("good", "stat -c %a \"$1\" > '" + seen + "'; echo \"$1\" >> '" + seen + "'; cp \"$1\" '" +
                           dir.path("text") + "'; sed -i '2s/^\\(00000010  \\)[0-9a-f]* [0-9a-f]*/\\1de ad/' \"$1\"");
    const std::string bad = editor("bad", "exit 3");
    struct row {
        const char* chipname;
        const char* order;
        std::size_t bytes;
        std::string lines;  // the change, then the last line
        char at10, at11;    // what the chip file holds at 0x10 and 0x11 afterwards
    };
    const row rows[] = {
        {"93c66", "little", 512, "00000010: 10 11 -> de ad\nedited: 1 of 256 words written, all 256 verified\n", '\xde',
         '\xad'},
        // word 8 is 11 10 high byte first, and de ad after: ad de in the file
        {"93c66", "big", 512, "00000010: 11 10 -> de ad\nedited: 1 of 256 words written, all 256 verified\n", '\xad',
         '\xde'},
        {"93c46x8", "big", 128, "00000010: 10 11 -> de ad\nedited: 2 of 128 bytes written, all 128 verified\n", '\xde',
         '\xad'},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.chipname) + " " + c.order);
        const std::string before = counting(c.bytes);
        writefile(chip, before);
        std::map<std::string, std::string> vars = env(c.chipname, c.order);
        vars["VISUAL"] = good;
        vars["EDITOR"] = bad;
        const result r = eepio({"--yes", "--edit"}, vars);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.lines);
        std::string want = before;
        want[0x10] = c.at10;
        want[0x11] = c.at11;
        EXPECT_EQ(readfile(chip), want);
        ASSERT_NE(r.backup, "");
        EXPECT_EQ(readfile(r.backup), before);
        // The editor's file: private, gone, and every line of the dump of
        // the image in the order in use.
        const std::string s = readfile(seen);
        ASSERT_GT(s.size(), 5U);
        const std::string path = s.substr(4, s.size() - 5);
        EXPECT_EQ(s.substr(0, 4), "600\n");
        EXPECT_TRUE(path.starts_with(tmp + "/eepio-" + c.chipname + "-")) << path;
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(names(tmp).size(), 0U);
        std::string image = before;
        if (std::string(c.order) == "big" && c.bytes == 512) {
            for (std::size_t i = 0; i < image.size(); i += 2) std::swap(image[i], image[i + 1]);
        }
        writefile(dir.path("image"), image);
        EXPECT_EQ(readfile(dir.path("text")), test::shell("hexdump -C -v " + dir.path("image")).out);
    }
}

// Nothing is written, and the chip file and the backups stay as they were,
// when the edit does not parse, changes nothing, or its editor fails.
TEST_F(Edit, EditWritesNothingUnlessTheEditParsesAndChangesAByte) {
    struct row {
        const char* name;
        std::string body;  // the editor
        int status;
        std::string err;  // %s: the editor's path
    };
    const row rows[] = {
        {"a byte that is none", "sed -i '3s/^\\(00000020  \\)20/\\1zz/' \"$1\"", 2,
         "the edit of the chip's dump, line 3, does not parse: zz is not a byte (two hex digits); nothing was written"
         " to the chip (run eepio --edit again)\n"},
        {"a line deleted", "sed -i 5d \"$1\"", 2,
         "the edit of the chip's dump, line 33, does not parse: the text ends after 496 of the 512 bytes of the"
         " image; nothing was written to the chip (run eepio --edit again)\n"},
        {"a byte more", "sed -i '2s/^\\(00000010  \\)10/\\110 10/' \"$1\"", 2,
         "the edit of the chip's dump, line 2, does not parse: it holds 17 bytes where the line holds 16; nothing"
         " was written to the chip (run eepio --edit again)\n"},
        {"unchanged", "touch \"$1\"", 0, "the edit changes no byte: nothing was written to the chip\n"},
        {"only the text column", "sed -i '2s/|.*|/|changed here|/' \"$1\"", 0,
         "the edit changes no byte: nothing was written to the chip\n"},
        {"an editor that fails", "sed -i '2s/^\\(00000010  \\)10/\\1ab/' \"$1\"; exit 3", 2,
         "the editor %s exited with status 3: nothing was written to the chip\n"},
        // The shell that runs the editor tells as a shell does: 128 + 15.
        {"an editor killed", "kill -TERM $$", 2,
         "the editor %s exited with status 143: nothing was written to the chip\n"},
        {"an editor that is not there", "", 2,
         "the editor %s exited with status 127, as a shell does for a command it cannot find: nothing was written to"
         " the chip (set VISUAL or EDITOR to an editor)\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const std::string before = counting(512);
        writefile(chip, before);
        const std::string path = c.body.empty() ? dir.path("none") : editor("ed", c.body);
        std::map<std::string, std::string> vars = env();
        vars["EDITOR"] = path;
        const result r = eepio({"--yes", "--edit"}, vars);
        EXPECT_EQ(r.status, c.status);
        std::string err = c.err;
        if (const std::size_t at = err.find("%s"); at != std::string::npos) err.replace(at, 2, path);
        // Before eepio's line, the shell's own of a command it could not
        // find, or that a signal ended.
        EXPECT_TRUE(r.err.ends_with(err)) << r.err;
        EXPECT_LE(std::ranges::count(r.err, '\n'), c.status == 2 && c.body.find("sed") == std::string::npos ? 2 : 1)
            << r.err;
        EXPECT_EQ(r.backup, "");
        EXPECT_EQ(readfile(chip), before);
        EXPECT_FALSE(exists(dir.path("state")));
        EXPECT_EQ(names(tmp).size(), 0U) << "the edit's file is removed";
    }
}

// Ctrl-C on the terminal reaches the editor's whole process group: an
// editor ended by a signal that stops eepio is the same stop, with nothing
// written, the edit's file removed and the status 128 + N. Another signal is
// the editor's failure.
TEST_F(Edit, AnEditorEndedByAStopSignalStopsTheEdit) {
    struct row {
        const char* sig;
        int status;
        std::string err;  // %s: the editor
    };
    const row rows[] = {
        {"INT", 130, "stopped by SIGINT: nothing was written to the chip\n"},
        {"QUIT", 131, "stopped by SIGQUIT: nothing was written to the chip\n"},
        {"TERM", 143, "stopped by SIGTERM: nothing was written to the chip\n"},
        {"HUP", 129, "stopped by SIGHUP: nothing was written to the chip\n"},
        {"USR1", 2, "the editor %s was ended by SIGUSR1: nothing was written to the chip\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.sig);
        const std::string before = counting(512);
        writefile(chip, before);
        std::map<std::string, std::string> vars = env();
        // The shell that runs the editor is the one the signal ends, after
        // it has changed the file.
        const std::string command = "sed -i 2s/10/de/ \"$1\"; kill -" + std::string(c.sig) + " $$";
        vars["VISUAL"] = command;
        const result r = eepio({"--yes", "--edit"}, vars);
        EXPECT_EQ(r.status, c.status);
        std::string err = c.err;
        if (const std::size_t at = err.find("%s"); at != std::string::npos) err.replace(at, 2, command);
        // After eepio's line, the test's shell tells of a program that a
        // signal ended ("Quit"), as eepio ends by the signal itself.
        EXPECT_TRUE(r.err.starts_with(err)) << r.err;
        EXPECT_LE(std::ranges::count(r.err, '\n'), 2) << r.err;
        EXPECT_EQ(r.backup, "");
        EXPECT_EQ(readfile(chip), before);
        EXPECT_EQ(names(tmp).size(), 0U) << "the edit's file is removed";
    }
}

// On a terminal it asks; y programs, anything else does not, and Ctrl-C at
// the question stops it with nothing written and the file removed.
TEST_F(Edit, OnATerminalItAsksFirst) {
    const std::string ed = editor("ed", "sed -i '2s/^\\(00000010  \\)10 11/\\1de ad/' \"$1\"");
    struct row {
        const char* name;
        std::string keys;
        std::string shows;  // the last lines on the terminal
        bool written;
    };
    const row rows[] = {
        {"yes", "y\n", "edited: 1 of 256 words written, all 256 verified\r\n[status 0]", true},
        {"no", "n\n", "nothing was written to the chip\r\n[status 1]", false},
        {"nothing typed", "\n", "nothing was written to the chip\r\n[status 1]", false},
        // The shell that ran it ends by the signal too, and says nothing.
        {"Ctrl-C", "\x03", "^C\r\nstopped by SIGINT: nothing was written to the chip\r\n", false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const std::string before = counting(512);
        writefile(chip, before);
        std::map<std::string, std::string> vars = env();
        vars["VISUAL"] = ed;
        const std::string seen = test::atprompt(
            "\"$0\" --edit; echo \"[status $?]\"", vars, "program these 2 bytes? [y/N] ",
            [&](int m) { ASSERT_EQ(::write(m, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size())); });
        EXPECT_NE(seen.find("00000010: 10 11 -> de ad\r\nprogram these 2 bytes? [y/N] "), std::string::npos) << seen;
        EXPECT_NE(seen.find(c.shows), std::string::npos) << seen;
        std::string want = before;
        if (c.written) want[0x10] = '\xde', want[0x11] = '\xad';
        EXPECT_EQ(readfile(chip), want);
        EXPECT_EQ(seen.find("the chip's image is kept in ") != std::string::npos, c.written) << seen;
        EXPECT_EQ(names(tmp).size(), 0U) << "the edit's file is removed";
    }
}

// --verify's dump of differences on a terminal: coloured, unless NO_COLOR
// is set, when the bytes are marked as anywhere else.
TEST_F(Edit, VerifyColoursTheDifferencesOnATerminal) {
    std::string image = counting(512);
    writefile(chip, image);
    image[0x21] = 0x00;
    writefile(dir.path("img.bin"), image);
    const std::string lines =
        "00000020  chip  20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | !\"#$%&'()*+,-./|\r\n"
        "          file  20 00 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | .\"#$%&'()*+,-./|\r\n";
    const std::string marks = "                   ^^" + std::string(47, ' ') + "^\r\n";
    const std::string red = "00000020  chip  20 \033[1;31m21\033[m 22",
                      green = "          file  20 \033[1;32m00\033[m 22";
    for (const char* no : {"", "1"}) {
        SCOPED_TRACE(std::string("NO_COLOR=") + no);
        std::map<std::string, std::string> vars = env();
        vars["NO_COLOR"] = no;
        vars["TERM"] = "xterm";
        const std::string seen = test::atprompt("\"$0\" --verify '" + dir.path("img.bin") + "'; echo \"[status $?]\"",
                                                vars, "[status", [](int) {});
        EXPECT_NE(seen.find("1 of 256 words differ from "), std::string::npos) << seen;
        EXPECT_NE(seen.find("[status 1]"), std::string::npos) << seen;
        if (*no) {
            EXPECT_NE(seen.find(lines + marks), std::string::npos) << seen;
            EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
        } else {
            EXPECT_NE(seen.find(red), std::string::npos) << seen;
            EXPECT_NE(seen.find(green), std::string::npos) << seen;
            EXPECT_EQ(seen.find(marks), std::string::npos) << seen;
        }
    }
}

// The chip read again before the first write must be the one the edit was
// made of: one that another hand changed while the editor was open is not
// written, and keeps no backup. In the test's own process, on a chip that
// takes a cell's new value once the first whole read (256 READs of 252
// ticks) has gone.
TEST_F(Edit, AChipThatChangedWhileItWasEditedIsNotWritten) {
    changing seam(256 * 252 + 1);
    const test::outcome o = edited(seam, {"--yes", "--edit"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "00000010: 01 01 -> de ad\nthe chip on the port changed while it was edited: 1 word read otherwise than"
              " before; nothing was written to the chip (run eepio --edit again)\n");
    EXPECT_EQ(o.backup, "");
    EXPECT_EQ(seam.c.mem[8], 0x0101) << "the edit was not written";
    EXPECT_EQ(seam.ticks, 2 * 256 * 252) << "two whole reads and nothing more";
    EXPECT_EQ(names(tmp).size(), 0U);
}

// --set and --edit take their image from a read: a cell outside the edits
// that reads back otherwise after the writes is the chip reading unsteadily,
// and it is told, never written with what a read gave.
TEST_F(Edit, SetWritesNoCellOutsideItsEdits) {
    writefile(chip, std::string(512, '\xFF'));
    const std::string log = dir.path("log");
    std::map<std::string, std::string> vars = env();
    vars["EEPIO_PORT"] = "sim,unstable=8,log=" + log + ":" + chip;
    const result r = eepio({"--no-backup", "--set", "0x40=42"}, vars);
    EXPECT_EQ(r.status, 2);
    // word 8 reads ff fe, then ff fd: the low bits of each READ's count
    EXPECT_EQ(r.err,
              "00000040: ff -> 42\nword 8 read ff fe, then ff fd\n1 word outside the edits read otherwise after the"
              " writes than before, and was not written: the reads of the chip on sim:" +
                  chip +
                  " are unsteady, as a chip read in circuit, over long wires or on a board that is powered makes them"
                  " (check them, then set the bytes again with --reads=3, which reads the chip three times and writes"
                  " only when they agree)\nstopped with 1 of 256 words written, 255 of 256 verified\n");
    std::string want(512, '\xFF');
    want[0x40] = 0x42;
    EXPECT_EQ(readfile(chip), want) << "word 32 alone written";
    const std::string transcript = readfile(log);
    EXPECT_EQ(transcript.find("ERASE"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("WRITE 8"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("WRITE 32"), std::string::npos) << transcript;
}

// The same of --edit, on a cell that another writer changes once the edit's
// two whole reads have gone (256 READs of 252 ticks each).
TEST_F(Edit, EditWritesNoCellOutsideTheEdit) {
    changing seam(2 * 256 * 252 + 1);
    const test::outcome o = edited(seam, {"--yes", "--no-backup", "--edit"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "00000010: 01 01 -> de ad\nword 5 read 01 01, then 12 34\n1 word outside the edits read otherwise after"
              " the writes than before, and was not written: the reads of the chip on the port are unsteady, as a"
              " chip read in circuit, over long wires or on a board that is powered makes them (check them, then"
              " edit the chip again with --reads=3, which reads the chip three times and writes only when they"
              " agree)\nstopped with 1 of 256 words written, 255 of 256 verified\n");
    EXPECT_EQ(seam.c.mem[8], 0xADDE) << "the edit was written";
    EXPECT_EQ(seam.c.mem[5], 0x1234) << "the cell outside it was not";
}

TEST_F(Edit, BlankTellsWhetherEveryCellReadsFF) {
    struct row {
        const char* chipname;
        std::string bytes;
        int status;
        std::string err;
    };
    std::string ten(512, '\xff');
    for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i * 20)] = 0x12;
    std::string one(128, '\xff');
    one[100] = 0x7f;
    const row rows[] = {
        {"93c66", std::string(512, '\xff'), 0, "all 256 words of the chip on sim:%s read ff ff: it is blank\n"},
        {"93c66", ten, 1,
         "word 0 reads ff 12\nword 10 reads ff 12\nword 20 reads ff 12\nword 30 reads ff 12\nword 40 reads ff 12\n"
         "word 50 reads ff 12\nword 60 reads ff 12\nword 70 reads ff 12\nand 2 more words\n"
         "10 of 256 words of the chip on sim:%s are not blank (ff ff)\n"},
        {"93c46x8", one, 1, "byte 100 reads 7f\n1 of 128 bytes of the chip on sim:%s are not blank (ff)\n"},
        {"93c46x8", std::string(128, '\xff'), 0, "all 128 bytes of the chip on sim:%s read ff: it is blank\n"},
    };
    for (const row& c : rows) {
        writefile(chip, c.bytes);
        const result r = eepio({"--blank"}, env(c.chipname));
        EXPECT_EQ(r.status, c.status);
        std::string err = c.err;
        err.replace(err.find("%s"), 2, chip);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(readfile(chip), c.bytes);
    }
    ::unlink(chip.c_str());
    const result none = eepio({"-p", "sim,open:" + chip, "--blank"}, env());
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("; the chip was not checked\n"), std::string::npos) << none.err;
}

// --sum: on standard output, the CRC-32 and the SHA-256 of the file s saves
// in the same byte order, the second line as sha256sum prints it for that
// file on its standard input; each reckoned here by gzip (whose trailer
// holds the CRC-32 low byte first) and sha256sum.
TEST_F(Edit, SumIsTheFingerprintOfTheImageThatSSaves) {
    struct row {
        const char* chipname;
        const char* order;
        std::size_t bytes;
    };
    const row rows[] = {
        {"93c66", "little", 512}, {"93c66", "big", 512},  {"93c46x8", "little", 128},
        {"93c46x8", "big", 128},  {"93c86", "big", 2048},
    };
    const std::string saved = dir.path("saved.bin");
    std::map<std::string, std::string> seen;  // the chip and its order, by fingerprint
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.chipname) + " " + c.order);
        const std::string cells = counting(c.bytes);
        writefile(chip, cells);
        ::unlink(saved.c_str());
        ASSERT_EQ(eepio({"--order=" + std::string(c.order), "s", saved}, env(c.chipname)).status, 0);
        const result sha = test::shell("sha256sum <'" + saved + "'");
        const result crc = test::shell("gzip -c <'" + saved + "' | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \\n'");
        ASSERT_EQ(sha.status, 0);
        ASSERT_EQ(crc.out.size(), 8U) << crc.out;
        const std::string crc32 =
            crc.out.substr(6, 2) + crc.out.substr(4, 2) + crc.out.substr(2, 2) + crc.out.substr(0, 2);
        const result r = test::run({"--order=" + std::string(c.order), "--reads=2", "--sum"}, env(c.chipname));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "crc32 " + crc32 + "\n" + sha.out);
        EXPECT_EQ(readfile(chip), cells) << "nothing written";
        seen[r.out] += std::string(c.chipname) + " " + c.order + ";";
    }
    // 16-bit words high byte first are another image; 8-bit cells have no
    // order to change.
    EXPECT_EQ(seen.size(), 4U) << testing::PrintToString(seen);
    ::unlink(chip.c_str());
    const result none = test::run({"-p", "sim,open:" + chip, "--sum"}, env());
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no chip answered on sim:"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("; no fingerprint was made\n"), std::string::npos) << none.err;
    writefile(chip, counting(512));
    const result unsteady = test::run({"-p", "sim,unstable=3:" + chip, "--reads=2", "--sum"}, env());
    EXPECT_EQ(unsteady.status, 2);
    EXPECT_EQ(unsteady.out, "");
    EXPECT_NE(unsteady.err.find("disagree in 1 word; no fingerprint was made"), std::string::npos) << unsteady.err;
}

}  // namespace
