// The files a command touches, where only root can make the case: files
// that belong to another user. Built as a program of its own, whose tests
// all carry the label root (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/files/files.h"
#include "tests/support/program.h"

namespace {

using test::exists;
using test::leftovers;
using test::readfile;
using test::result;
using test::writefile;
using Files = test::files;

// A simulated chip's file that the user may not write is not taken either,
// by a rename that would make it the user's: refused before the first tick,
// as a save's image is, whatever the command (every one stores the cells).
// The file belongs to root; the command runs as nobody, from a copy in the
// test's folder, as the build tree may be where nobody can reach it.
TEST_F(Files, AReadOnlyChipFileOfAnotherUserIsRefusedBeforeTheFirstTick) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files that belong to another user";
    const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string binary = dir.path("eepio");
    std::filesystem::copy_file(EEPIO_BINARY, binary);
    ::chmod(binary.c_str(), 0755);
    ::chmod(dir.path("").c_str(), 0777);
    const std::string image = dir.path("image.bin"), log = dir.path("transcript");
    writefile(image, std::string(512, '\x77'));
    ::chmod(image.c_str(), 0644);
    for (const std::string& args : {"--program " + image, std::string("r 5")}) {
        writefile(chip, cells);
        ASSERT_EQ(::chown(chip.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(chip.c_str(), 0444), 0);
        struct stat before {};
        ASSERT_EQ(::stat(chip.c_str(), &before), 0);
        result r = test::shell(as + "env EEPIO_PORT=sim,log=" + log + ":" + chip + " " + binary + " " + args + " 2>&1");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, chip + ": permission denied\n") << args;
        struct stat after {};
        ASSERT_EQ(::stat(chip.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << args;
        EXPECT_EQ(after.st_uid, 0U) << args;
        EXPECT_EQ(after.st_mode & 07777, 0444U) << args;
        EXPECT_EQ(readfile(chip), cells) << args;
        EXPECT_FALSE(exists(log)) << "not one instruction: " << args;
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{}) << args;
    }
}

TEST_F(Files, AFileInAStickyFolderThatCannotBeReplacedIsRefusedBeforeTheFirstTick) {
    // In a sticky folder such as /tmp only the owner of a file may rename
    // over it, however its mode reads: the files belong to root, the
    // command runs as nobody, from a copy in the test's folder.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files that belong to another user";
    const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string binary = dir.path("eepio");
    std::filesystem::copy_file(EEPIO_BINARY, binary);
    ::chmod(binary.c_str(), 0755);
    std::string sticky = dir.path("sticky"), own = dir.path("own");
    ::mkdir(sticky.c_str(), 01777);
    ::chmod(sticky.c_str(), 01777);
    ::mkdir(own.c_str(), 0777);
    ::chmod(own.c_str(), 0777);
    ::chmod(dir.path("").c_str(), 0755);
    std::string image = sticky + "/backup.bin", ourchip = own + "/chip.bin", theirchip = sticky + "/chip.bin";
    std::string log = own + "/transcript";
    struct row {
        std::string chip, args, err;
    };
    const row rows[] = {
        {ourchip, "s " + image, "saving to " + image + "\ncannot create " + image + ": operation not permitted\n"},
        {theirchip, "w 5 1 2", theirchip + ": operation not permitted\n"},
    };
    for (const row& c : rows) {
        writefile(ourchip, cells);
        writefile(theirchip, cells);
        writefile(image, "old image");
        for (const std::string& f : {ourchip, theirchip, image}) ::chmod(f.c_str(), 0666);
        ::unlink(log.c_str());
        result r =
            test::shell(as + "env EEPIO_PORT=sim,log=" + log + ":" + c.chip + " " + binary + " " + c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, c.err) << c.args;
        EXPECT_EQ(readfile(log), "") << "not one instruction: " << c.args;
        EXPECT_EQ(readfile(image), "old image");
        EXPECT_EQ(readfile(theirchip), cells);
        EXPECT_EQ(leftovers(sticky), std::vector<std::string>{});
    }
}

}  // namespace
