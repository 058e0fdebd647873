// The save and load commands on a disk that fails: each file-system call of
// a save, failing in turn, leaves the old image whole and no temporary file,
// and says which file and why. What a program knows of the chip's
// write-enable latch when it ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files/disk.h"
#include "sim/eeprom.h"
#include "tests/support/program.h"
#include "tests/support/whole.h"
#include "whole/load.h"
#include "whole/program.h"
#include "whole/read.h"

namespace {

// The machine's file system, but for one call, which fails with err the
// n-th time it is made.
struct failing : files::disk {
    std::string call;
    int n = 1, err = EIO;
    int seen = 0;
    files::disk& real = files::realdisk();
    bool fails(const char* name) {
        if (call != name || ++seen != n) return false;
        errno = err;
        return true;
    }
    int open(const char* p, int f, mode_t m) override { return fails("open") ? -1 : real.open(p, f, m); }
    int mkstemp(char* name) override { return fails("mkstemp") ? -1 : real.mkstemp(name); }
    ssize_t read(int fd, void* b, std::size_t k) override { return fails("read") ? -1 : real.read(fd, b, k); }
    ssize_t write(int fd, const void* b, std::size_t k) override { return fails("write") ? -1 : real.write(fd, b, k); }
    int fchmod(int fd, mode_t m) override { return fails("fchmod") ? -1 : real.fchmod(fd, m); }
    int fsync(int fd) override { return fails("fsync") ? -1 : real.fsync(fd); }
    int close(int fd) override {
        if (fails("close")) {
            real.close(fd);  // the descriptor is gone all the same
            return -1;
        }
        return real.close(fd);
    }
    int rename(const char* a, const char* b) override { return fails("rename") ? -1 : real.rename(a, b); }
    int link(const char* a, const char* b) override { return fails("link") ? -1 : real.link(a, b); }
    int unlink(const char* p) override { return fails("unlink") ? -1 : real.unlink(p); }
    int stat(const char* p, struct stat* st) override { return fails("stat") ? -1 : real.stat(p, st); }
    int mkdir(const char* p, mode_t m) override { return fails("mkdir") ? -1 : real.mkdir(p, m); }
};

struct chipseam : bus::tickseam {
    chipseam() = default;
    explicit chipseam(const sim::config& k) : c(k) {}
    sim::eeprom c;
    long ticks = 0;
    long failat = -1;  // the port fails from this tick on
    void out(std::uint8_t w) override {
        if (failat >= 0 && ticks >= failat)
            throw bus::fault("/dev/parport0: cannot write the data register: no such device");
        ++ticks;
        c.out(w);
    }
    std::uint8_t in() override { return c.in(); }
};

std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const image::error& e) {
        return e.what();
    }
    return "nothing thrown";
}

TEST(Whole, EveryFailingCallOfASaveLeavesTheOldImage) {
    test::tempdir dir;
    const std::string file = dir.path("backup.bin");
    struct row {
        const char* call;
        int n, err;
        std::string message;
        bool ticked;  // the chip was read before the failure
    };
    const row rows[] = {
        {"mkstemp", 1, EACCES, "cannot create " + file + ": permission denied", false},
        {"write", 1, ENOSPC, "cannot write " + file + ": no space left on device", true},
        {"fchmod", 1, EPERM, "cannot write " + file + ": operation not permitted", true},
        {"fsync", 1, EIO, "cannot write " + file + ": input/output error", true},
        {"close", 1, EIO, "cannot write " + file + ": input/output error", true},
        {"rename", 1, EXDEV, "cannot write " + file + ": invalid cross-device link", true},
    };
    for (const row& c : rows) {
        test::writefile(file, "old image");
        failing d;
        d.call = c.call;
        d.n = c.n;
        d.err = c.err;
        chipseam seam;
        EXPECT_EQ(thrown([&] { test::saveto(seam, file.c_str(), chip::defaultchip, d); }), c.message) << c.call;
        EXPECT_EQ(seam.ticks > 0, c.ticked) << c.call;
        EXPECT_EQ(test::readfile(file), "old image") << c.call;
        EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{}) << c.call;
    }
    // The folder's flush fails after the rename (its open or its fsync):
    // the new image is whole and in place, but it may not be on the disk
    // yet, and the save says so.
    for (const row& c : {row{"fsync", 2, EIO, "", true}, row{"open", 1, EACCES, "", true}}) {
        test::writefile(file, "old image");
        failing d;
        d.call = c.call;
        d.n = c.n;
        d.err = c.err;
        chipseam seam;
        EXPECT_EQ(thrown([&] { test::saveto(seam, file.c_str(), chip::defaultchip, d); }),
                  file + " holds the new image, but its folder could not be flushed to the disk: " +
                      bus::reason(c.err) + " (run sync before the power goes off)")
            << c.call;
        EXPECT_EQ(test::readfile(file), std::string(512, '\xff')) << c.call;
        EXPECT_EQ(test::leftovers(dir.path("")), std::vector<std::string>{}) << c.call;
    }
}

TEST(Whole, ALoadWhoseFileFailsTouchesNoChip) {
    test::tempdir dir;
    const std::string file = dir.path("image.bin");
    test::writefile(file, std::string(512, '\x12'));
    struct row {
        const char* call;
        std::string message;
    };
    const row rows[] = {
        {"open", "cannot open " + file + ": input/output error"},
        {"read", "cannot read " + file + ": input/output error"},
    };
    for (const row& c : rows) {
        failing d;
        d.call = c.call;
        chipseam seam;
        EXPECT_EQ(thrown([&] { test::loadfrom(seam, file.c_str(), chip::defaultchip, d); }), c.message);
        EXPECT_EQ(seam.ticks, 0);
    }
    // A close that fails after the whole file was read changes nothing.
    failing d;
    d.call = "close";
    chipseam seam;
    EXPECT_EQ(test::loadfrom(seam, file.c_str(), chip::defaultchip, d).written, 256);
    EXPECT_EQ(seam.c.mem[255], 0x1212);
}

// A program says whether EWEN may still be in effect at the chip: after the
// EWDS it is not, unless the chip was still busy and ignored it, or the
// port failed before the EWDS went out.
TEST(Whole, AProgramTakesWriteEnableAsClearedOnlyWhereTheChipTookTheEwds) {
    const std::vector<std::uint16_t> want(256, 0x1234);
    const long readticks = 256 * 252;
    struct row {
        const char* name;
        std::int32_t busy;  // the chip's write cycle
        long failat;        // -1: the port never fails
        whole::programmed::end how;
        bool enabled;
    };
    const row rows[] = {
        {"every cycle ends", 650, -1, whole::programmed::end::done, false},
        {"a cycle that never ends", 200000, -1, whole::programmed::end::nocycle, true},
        {"the port fails in the writes", 650, readticks + 5000, whole::programmed::end::done, true},
        {"the port fails in the read-back", 650, -2, whole::programmed::end::done, false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        chipseam seam(sim::config{.busyerase = c.busy, .busywrite = c.busy});
        seam.failat = c.failat;
        if (c.failat == -2) {
            chipseam whole(sim::config{.busyerase = c.busy, .busywrite = c.busy});
            whole::programmed p;
            test::program(whole, want, chip::defaultchip, p);
            seam.failat = whole.ticks - readticks + 100;
        }
        whole::programmed p;
        bool failed = false;
        try {
            test::program(seam, want, chip::defaultchip, p);
        } catch (const bus::fault&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.failat != -1);
        if (!failed) {
            EXPECT_EQ(p.how, c.how);
        }
        EXPECT_EQ(p.enabled, c.enabled);
        EXPECT_EQ(seam.c.enabled(), c.enabled) << "as the chip's own latch";
    }
}

// Each step of a program says how far its phase has come of the phase's
// own total, at every step: the reads of --reads=3 count on to three times
// the cells, the writes to the cells that differ, the check to the cells;
// each phase begins at 0 and ends at its total, and never goes back.
TEST(Whole, EveryStepOfAProgramCountsItsPhaseToItsTotal) {
    chipseam seam(sim::config{.busyerase = 100, .busywrite = 100});
    std::vector<std::uint16_t> want(256, 0xFFFF);
    for (int i = 0; i < 256; i += 4) want[static_cast<std::size_t>(i)] = 0x1234;
    struct step {
        whole::phase ph;
        int done, all;
    };
    std::vector<step> steps;
    whole::programmed p;
    test::program(seam, want, chip::defaultchip, p, {.reads = 3}, [&](whole::phase ph, int done, int all) {
        steps.push_back({ph, done, all});
    });
    ASSERT_EQ(p.how, whole::programmed::end::done);
    const std::pair<whole::phase, int> phases[] = {
        {whole::phase::reading, 768}, {whole::phase::writing, 64}, {whole::phase::verifying, 256}};
    std::size_t k = 0;
    for (const auto& [ph, all] : phases) {
        ASSERT_LT(k, steps.size());
        EXPECT_EQ(steps[k].done, 0);
        int last = -1;
        for (; k < steps.size() && steps[k].ph == ph; ++k) {
            EXPECT_EQ(steps[k].all, all) << static_cast<int>(ph) << " at " << steps[k].done;
            EXPECT_GE(steps[k].done, last);
            last = steps[k].done;
        }
        EXPECT_EQ(last, all) << static_cast<int>(ph);
    }
    EXPECT_EQ(k, steps.size());
}

// An image made from the first read holds what that read gave each cell:
// with the cells that may be written named, one outside them that reads
// back otherwise is told, never written; without, it is written again.
TEST(Whole, AProgramWritesOnlyTheCellsThatMayBeWritten) {
    struct row {
        const char* name;
        bool named;  // the cells that may be written are named: cell 3 alone
        whole::programmed::end how;
        std::vector<int> rewritten;
        int strayed;  // the cell told, -1 for none
    };
    const row rows[] = {
        {"cell 3 alone may be written", true, whole::programmed::end::strayed, {}, 9},
        {"any cell may be written", false, whole::programmed::end::wrong, {9}, -1},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        chipseam seam(sim::config{.busyerase = 100, .busywrite = 100, .unstable = 9});
        std::vector<std::uint16_t> want(256, 0);
        std::vector<bool> writable(c.named ? 256U : 0U, false);
        if (c.named) writable[3] = true;
        // The image is made from the first read, between it and the writes.
        whole::programmed p;
        whole::firstread(seam, p, chip::defaultchip);
        ASSERT_EQ(p.how, whole::programmed::end::done);
        want = p.chip;
        want[3] = 0x1234;
        whole::writediffering(seam, want, writable, p, chip::defaultchip);
        EXPECT_EQ(p.how, c.how);
        EXPECT_EQ(p.rewritten, c.rewritten);
        EXPECT_EQ(seam.c.mem[3], 0x1234);
        if (c.strayed >= 0) {
            ASSERT_EQ(p.strayed.size(), 1U);
            EXPECT_EQ(p.strayed[0].cell, c.strayed);
            // the low bits of each READ's count flipped: the first and the second
            EXPECT_EQ(p.strayed[0].values, (std::vector<std::uint16_t>{0xFFFE, 0xFFFD}));
            EXPECT_EQ(seam.c.mem[9], 0xFFFF) << "never written";
            EXPECT_EQ(p.written, 1);
            EXPECT_EQ(p.verified, 255);
        } else {
            EXPECT_TRUE(p.strayed.empty());
            EXPECT_NE(seam.c.mem[9], 0xFFFF) << "written with what a read gave";
        }
    }
}

}  // namespace
