// The commands on a simulated chip whose file sits on a full disk, which
// needs a mount namespace of the test's own for the tmpfs. Built as a
// program of its own, whose tests all carry the label mountns
// (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using test::image;
using test::readfile;
using test::result;
using test::writefile;

class Cli : public testing::Test {
protected:
    test::tempdir dir;
};

// The simulated chip's file on a full disk: each cell goes in where it is
// as its cycle ends, but the whole image that replaces the file as the seam
// finishes finds no room. Every command tells that failure before it would
// say it succeeded, and says nothing of success: no read or write report,
// no "programmed", "erased" or "all match", no probe's findings, no dump.
// The chip's file still holds every cell written.
TEST_F(Cli, AFullDiskUnderTheChipIsToldBeforeAnySuccess) {
    const std::string ns = geteuid() == 0 ? "unshare --mount " : "unshare --user --map-root-user --mount ";
    if (test::shell(ns + "true").status != 0) GTEST_SKIP() << "needs root, or user namespaces, for a tmpfs";
    const std::string cells = image([](int i) { return 0x4200U + static_cast<unsigned>(i); });
    const std::string other = image([](int i) { return 0x1100U + static_cast<unsigned>(i); });
    const std::string full = dir.path("full"), kept = full + "/chip.bin";
    const std::string same = dir.path("same.bin"), differs = dir.path("differs.bin"), saved = dir.path("saved.bin");
    const std::string dumped = dir.path("dump.txt"), after = dir.path("after.bin"), states = dir.path("state");
    ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(states.c_str(), 0700), 0);
    writefile(dir.path("cells.bin"), cells);
    writefile(same, cells);
    writefile(differs, other);
    const std::string nospace = kept + ": no space left on device\n";
    struct row {
        std::vector<std::string> args;
        std::string err;        // standard error, the backup's line taken out
        std::string chipafter;  // the chip's file afterwards
        bool backup = false;    // a backup was made before the first write
    };
    const row rows[] = {
        {{"r", "5"}, nospace, cells},
        {{"w", "5", "1", "2"}, nospace, image([](int i) {
             return i == 5 ? 0x0102U : 0x4200U + static_cast<unsigned>(i);
         })},
        {{"s", saved}, "saving to " + saved + "\n" + nospace, cells},
        {{"l", differs}, "loading from " + differs + "\n" + nospace, other},
        {{"--probe"}, "probe: road sim:" + kept + "\n" + nospace, cells},
        {{"--verify", same}, "verifying against " + same + "\n" + nospace, cells},
        {{"--program", differs}, "programming from " + differs + "\n" + nospace, other, true},
        {{"--erase"}, "erasing the chip\n" + nospace, std::string(512, '\xFF'), true},
        {{"--dump"}, nospace, cells},
    };
    for (const row& c : rows) {
        std::string args;
        for (const std::string& a : c.args) args += " " + a;
        ::unlink(after.c_str());
        // A tmpfs of 64 KiB in a mount namespace of the test's own, filled
        // up once the chip's file is on it.
        result r = test::shell(ns + "sh -c 'mount -t tmpfs -o size=64k full " + full + " && cp " +
                               dir.path("cells.bin") + " " + kept + " && { dd if=/dev/zero of=" + full +
                               "/fill bs=4k 2>/dev/null; true; } && env XDG_STATE_HOME=" + states +
                               " EEPIO_PORT=sim:" + kept + " " + EEPIO_BINARY + args + " 2>&1 >" + dumped +
                               "; echo status $?; cp " + kept + " " + after + "'");
        const std::string told = r.out.substr(0, r.out.rfind("status "));
        std::string err = told;
        const std::string backup = test::takebackup(err);
        EXPECT_EQ(err, c.err) << args;
        EXPECT_EQ(backup.empty(), !c.backup) << told;
        EXPECT_EQ(r.out.substr(told.size()), "status 2\n") << args;
        EXPECT_EQ(readfile(dumped), "") << args;
        EXPECT_EQ(readfile(after), c.chipafter) << args;
    }
}

}  // namespace
