// The backup that --program and --erase keep, and the reads of --reads=N
// that must agree, on the simulated chip with an unstable cell.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "chip/geometry.h"
#include "files/disk.h"
#include "image/backup.h"
#include "image/file.h"
#include "sim/eeprom.h"
#include "tests/support/inprocess.h"
#include "tests/support/program.h"
#include "whole/read.h"

namespace {

// The machine's file system, for a test to override a call of.
struct forwarding : files::disk {
    files::disk& real = files::realdisk();
    int open(const char* p, int f, mode_t m) override { return real.open(p, f, m); }
    int mkstemp(char* n) override { return real.mkstemp(n); }
    ssize_t read(int fd, void* b, std::size_t k) override { return real.read(fd, b, k); }
    ssize_t write(int fd, const void* b, std::size_t k) override { return real.write(fd, b, k); }
    int fchmod(int fd, mode_t m) override { return real.fchmod(fd, m); }
    int fsync(int fd) override { return real.fsync(fd); }
    int close(int fd) override { return real.close(fd); }
    int rename(const char* x, const char* y) override { return real.rename(x, y); }
    int link(const char* x, const char* y) override { return real.link(x, y); }
    int unlink(const char* p) override { return real.unlink(p); }
    int stat(const char* p, struct stat* st) override { return real.stat(p, st); }
    int mkdir(const char* p, mode_t m) override { return real.mkdir(p, m); }
};

// The names a backup is given tell its time, its chip and its place among
// the backups of one second; any other name is no backup's.
TEST(Backup, ItsNameTellsItsTimeAndChip) {
    struct row {
        const char* name;
        bool backup;
        std::string time, chip;
        int second;
    };
    const row rows[] = {
        {"2027-01-02-011552-93c66.bin", true, "2027-01-02 01:15:52", "93c66", 1},
        {"/home/me/.local/state/eepio/backups/2027-01-02-011552-93c86x8-12.bin", true, "2027-01-02 01:15:52",
         "93c86x8", 12},
        {"2027-01-02-011552-93c99.bin", false, "", "", 0},
        {"2027-01-02-011552-93C66.bin", false, "", "", 0},
        {"2027-01-02-011552-93c66-1.bin", false, "", "", 0},
        {"2027-01-02-011552-93c66-x.bin", false, "", "", 0},
        {"2027-01-02-011552-93c66.hex", false, "", "", 0},
        {"2027-01-0a-011552-93c66.bin", false, "", "", 0},
        {"backup.bin", false, "", "", 0},
        {"2027-01-02-011552-.bin", false, "", "", 0},
    };
    for (const row& c : rows) {
        const std::optional<image::backupname> n = image::parsebackup(c.name);
        ASSERT_EQ(n.has_value(), c.backup) << c.name;
        if (!n) continue;
        EXPECT_EQ(n->time(), c.time) << c.name;
        EXPECT_EQ(n->chip, c.chip) << c.name;
        EXPECT_EQ(n->second, c.second) << c.name;
    }
    // The second of one second comes after the first, the tenth after the
    // second.
    EXPECT_LT(*image::parsebackup("2027-01-02-011552-93c66.bin"), *image::parsebackup("2027-01-02-011552-93c66-2.bin"));
    EXPECT_LT(*image::parsebackup("2027-01-02-011552-93c66-2.bin"),
              *image::parsebackup("2027-01-02-011552-93c66-10.bin"));
    EXPECT_LT(*image::parsebackup("2027-01-02-011552-93c66-10.bin"), *image::parsebackup("2027-01-02-011553-93c46.bin"));
}

// The backups of a folder, oldest first, each with its size and CRC-32; a
// file of another name, a link or a FIFO named as a backup is none.
TEST(Backup, TheFolderListsItsBackupsOldestFirst) {
    test::tempdir dir;
    const std::string folder = dir.path("b");
    EXPECT_TRUE(image::backups(folder).empty()) << "no folder, no backups";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    test::writefile(folder + "/2027-01-02-011552-93c66-2.bin", "123456789");
    test::writefile(folder + "/2027-01-02-011552-93c66.bin", std::string(512, '\xff'));
    test::writefile(folder + "/2026-12-31-235959-93c46.bin", std::string(128, '\0'));
    test::writefile(folder + "/notes.txt", "x");
    ASSERT_EQ(::symlink((folder + "/notes.txt").c_str(), (folder + "/2027-01-03-000000-93c66.bin").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/2027-01-04-000000-93c66.bin").c_str(), 0600), 0);
    const std::vector<image::kept> all = image::backups(folder);
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].path, folder + "/2026-12-31-235959-93c46.bin");
    EXPECT_EQ(all[0].name.chip, "93c46");
    EXPECT_EQ(all[0].size, 128);
    EXPECT_EQ(all[1].path, folder + "/2027-01-02-011552-93c66.bin");
    EXPECT_EQ(all[2].path, folder + "/2027-01-02-011552-93c66-2.bin");
    EXPECT_EQ(all[2].size, 9);
    EXPECT_EQ(all[2].crc, 0xCBF43926U);
}

// The backups are ordered by the time each was written, not by the local
// time in its name: a change of time zone, or the hour that repeats as
// summer time ends, gives a later backup a name that sorts first. Backups
// written in one tick of the clock keep the order of their names.
TEST(Backup, TheFolderListsItsBackupsByTheTimeEachWasWritten) {
    test::tempdir dir;
    const std::string folder = dir.path("b");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct row {
        const char* name;
        std::time_t written;
    };
    // Named in local time of three zones; listed as written.
    const row rows[] = {
        {"2027-01-08-235000-93c66.bin", 1'800'000'000},     // first, named the latest
        {"2027-01-08-020000-93c66.bin", 1'800'000'100},
        {"2027-01-08-015959-93c66-2.bin", 1'800'000'200},   // a tie in time: by name,
        {"2027-01-08-015959-93c66-10.bin", 1'800'000'200},  // the second before the tenth
        {"2027-01-07-120000-93c46.bin", 1'800'000'300},
    };
    for (const row& r : rows) {
        const std::string path = folder + "/" + r.name;
        test::writefile(path, "x");
        const struct timespec t[2] = {{r.written, 0}, {r.written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << r.name;
    }
    const std::vector<image::kept> all = image::backups(folder);
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].path, folder + "/" + rows[i].name) << i;
}

// The CRC-32 of zlib and PNG: the check value of its catalogue.
TEST(Backup, TheChecksumIsCrc32) {
    const std::string check = "123456789";
    EXPECT_EQ(image::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926U);
    EXPECT_EQ(image::crc32({}), 0U);
}

TEST(Backup, TheFolderFollowsTheBaseDirectoryRules) {
    struct row {
        const char* xdg;
        const char* home;
        std::string folder;
    };
    const row rows[] = {
        {"/var/st", "/home/u", "/var/st/eepio/backups"},
        {nullptr, "/home/u", "/home/u/.local/state/eepio/backups"},
        {"", "/home/u", "/home/u/.local/state/eepio/backups"},
        {"rel/st", "/home/u", "/home/u/.local/state/eepio/backups"},  // a relative one is ignored
        {"/var/st", nullptr, "/var/st/eepio/backups"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {nullptr, "rel/home", ""},  // and so is a relative HOME, from which the folder is made
        {"rel/st", "home", ""},
        {"", "./home", ""},
    };
    for (const row& c : rows) EXPECT_EQ(image::backupfolder(c.xdg, c.home), c.folder) << (c.xdg ? c.xdg : "-");
}

TEST(Backup, IsANewFileNamedByTheTimeAndTheChipThatNothingOverwrites) {
    test::tempdir dir;
    const std::string folder = dir.path("state/eepio/backups");
    const chip::geometry& g = *chip::find("93c46x8");
    std::tm t{};
    t.tm_year = 127, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 1, t.tm_min = 2, t.tm_sec = 3, t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    const std::vector<std::uint8_t> a(128, 0x11), b(128, 0x22);
    EXPECT_EQ(image::backup(folder, g, a, when), folder + "/2027-01-02-010203-93c46x8.bin");
    EXPECT_EQ(image::backup(folder, g, b, when), folder + "/2027-01-02-010203-93c46x8-2.bin");
    EXPECT_EQ(test::readfile(folder + "/2027-01-02-010203-93c46x8.bin"), std::string(128, '\x11'));
    EXPECT_EQ(test::readfile(folder + "/2027-01-02-010203-93c46x8-2.bin"), std::string(128, '\x22'));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U) << "a chip's image may hold its owner's keys";
    EXPECT_TRUE(test::leftovers(folder).empty());

    // A folder that cannot be made, and a disk that fails: no file, and
    // the line names the folder and the reason.
    test::writefile(dir.path("plain"), "x");
    try {
        image::backup(dir.path("plain/eepio/backups"), g, a, when);
        ADD_FAILURE() << "no refusal";
    } catch (const image::error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write a backup of the chip in " + dir.path("plain/eepio/backups") + ": not a directory");
    }
    // The folder's own error, not the one of the folder below it that
    // could not be made: a name too long for the disk, and (for anyone but
    // root, whom a mode does not stop) a folder that may not be written.
    const std::string toolong = dir.path(std::string(300, 'x')) + "/eepio/backups";
    try {
        image::backup(toolong, g, a, when);
        ADD_FAILURE() << "no refusal";
    } catch (const image::error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write a backup of the chip in " + toolong + ": file name too long");
    }
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir.path("shut"));
        ::chmod(dir.path("shut").c_str(), 0500);
        try {
            image::backup(dir.path("shut/state/eepio/backups"), g, a, when);
            ADD_FAILURE() << "no refusal";
        } catch (const image::error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write a backup of the chip in " +
                                                 dir.path("shut/state/eepio/backups") + ": permission denied");
        }
        ::chmod(dir.path("shut").c_str(), 0700);
    }
    struct nosync : forwarding {
        int fsync(int) override { return errno = EIO, -1; }
    } failing;
    const std::string other = dir.path("other");
    EXPECT_THROW(image::backup(other, g, a, when, failing), image::error);
    EXPECT_FALSE(test::exists(other + "/2027-01-02-010203-93c46x8.bin"));
    EXPECT_TRUE(test::leftovers(other).empty());
    EXPECT_THROW(image::backup("", g, a, when), image::error);
}

// The folders of the backups are made through the disk that writes the
// backup: one that cannot make them refuses it, naming the folder and the
// reason, and nothing is made.
TEST(Backup, ItsFoldersAreMadeThroughTheDisk) {
    test::tempdir dir;
    const std::string folder = dir.path("state/eepio/backups");
    const std::vector<std::uint8_t> a(128, 0x11);
    struct readonly : forwarding {
        int asked = 0;
        int mkdir(const char*, mode_t) override { return ++asked, errno = EROFS, -1; }
    } d;
    try {
        image::backup(folder, *chip::find("93c46x8"), a, 0, d);
        ADD_FAILURE() << "no refusal";
    } catch (const image::error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write a backup of the chip in " + folder + ": read-only file system");
    }
    EXPECT_EQ(d.asked, 1) << "the first folder that is not there";
    EXPECT_FALSE(test::exists(dir.path("state")));
}

// The backup is whole on the disk before the tick after the first read,
// the first that may be part of a write.
TEST(Backup, IsInPlaceBeforeTheFirstWriteTick) {
    test::tempdir dir;
    const std::string state = dir.path("state"), folder = state + "/eepio/backups", file = dir.path("new.bin");
    test::writefile(file, std::string(512, '\x5a'));
    struct watching : test::portchip {
        std::string folder;
        long ticks = 0;
        std::size_t found = 0;  // the backups there at the first tick after the read
        bool enabledbefore = false;
        using test::portchip::portchip;
        void out(std::uint8_t w) override {
            if (++ticks == 256 * 252 + 1) {
                enabledbefore = c.enabled();
                if (test::exists(folder))
                    for (const auto& e : std::filesystem::directory_iterator(folder))
                        found += e.path().filename().string().ends_with(".bin") && e.file_size() == 512;
            }
            test::portchip::out(w);
        }
    };
    for (const char* cmd : {"--program", "--erase"}) {
        std::filesystem::remove_all(state);
        watching w(sim::config{});
        w.folder = folder;
        std::ranges::fill(w.c.mem, 0x1234);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        std::vector<std::string> args{cmd};
        if (std::string(cmd) == "--program") args.push_back(file);
        const test::outcome o = test::start(args, test::borrow(w));
        ::setenv("XDG_STATE_HOME", test::statehome().c_str(), 1);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(w.found, 1U) << cmd;
        EXPECT_FALSE(w.enabledbefore);
        ASSERT_EQ(o.backup.rfind(folder + "/", 0), 0U) << o.backup;
        std::string old;
        for (int i = 0; i < 256; ++i) old += "\x34\x12";
        EXPECT_EQ(test::readfile(o.backup), old) << cmd;
        EXPECT_NE(w.c.mem[0], 0x1234) << cmd;
    }
}

// The reads of readchips: every read the ticks of readchip, one after the
// other, and a cell that some read gave otherwise named with each value.
TEST(Reads, AgreeUnlessACellIsUnstable) {
    for (int unstable : {-1, 0, 77, 255}) {
        sim::config k;
        k.unstable = unstable;
        test::portchip once(k), twice(k);
        for (int i = 0; i < 256; ++i)
            once.c.mem[static_cast<std::size_t>(i)] = twice.c.mem[static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(i * 0x0101);
        std::vector<std::uint16_t> cells, first;
        std::vector<whole::unsteady> differ;
        whole::readchip(once, first, chip::defaultchip);
        whole::readchip(once, first, chip::defaultchip);
        const whole::saved h = whole::readchips(twice, cells, differ, chip::defaultchip, {.reads = 2});
        EXPECT_TRUE(h.answered());
        EXPECT_EQ(twice.seen, once.seen) << "two reads are twice the ticks of one";
        if (unstable < 0) {
            EXPECT_TRUE(differ.empty());
            continue;
        }
        ASSERT_EQ(differ.size(), 1U) << unstable;
        EXPECT_EQ(differ[0].cell, unstable);
        ASSERT_EQ(differ[0].values.size(), 2U);
        EXPECT_NE(differ[0].values[0], differ[0].values[1]);
        EXPECT_EQ(cells[static_cast<std::size_t>(unstable == 0 ? 1 : 0)], unstable == 0 ? 0x0101 : 0);
    }
    // With one read, readchips is readchip.
    sim::config k;
    k.unstable = 3;
    test::portchip a(k), b(k);
    std::vector<std::uint16_t> x, y;
    std::vector<whole::unsteady> differ;
    whole::readchip(a, x, chip::defaultchip);
    whole::readchips(b, y, differ, chip::defaultchip);
    EXPECT_EQ(a.seen, b.seen);
    EXPECT_EQ(x, y);
    EXPECT_TRUE(differ.empty());
}

}  // namespace

namespace {

// Reads that disagree in many cells name the first 16, then how many more.
TEST(Reads, ManyCellsThatDisagreeAreCutAfterSixteen) {
    struct changing : test::portchip {
        long ticks = 0;
        using test::portchip::portchip;
        void out(std::uint8_t w) override {
            // every cell changes between the first read and the second
            if (++ticks == 256 * 252 + 1)
                for (auto& v : c.mem) v = static_cast<std::uint16_t>(v ^ 0x0100);
            test::portchip::out(w);
        }
    } w(sim::config{});
    std::ranges::fill(w.c.mem, 0x1234);
    const test::outcome o = test::start({"--reads=2", "--dump"}, test::borrow(w));
    EXPECT_EQ(o.status, 2);
    std::string want;
    for (int i = 0; i < 16; ++i) want += "word " + std::to_string(i) + " read 12 34, 13 34\n";
    want += "and 240 more words\nthe 2 reads of the chip on " + w.name() +
            " disagree in 256 words; nothing was dumped (a chip read in circuit, long wires or a board that is powered"
            " change reads: check them and read again)\n";
    EXPECT_EQ(o.err, want);
}

}  // namespace
