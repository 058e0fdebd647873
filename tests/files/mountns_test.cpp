// The files a command touches, where the case needs a mount namespace of
// the test's own. Built as a program of its own, whose tests all carry the
// label mountns (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include "tests/files/files.h"
#include "tests/support/program.h"

namespace {

using test::leftovers;
using test::readfile;
using test::result;
using test::writefile;
using Files = test::files;

// A file with another mounted over it (mount --bind) cannot be replaced by
// a rename: that is known before the first tick, and said so.
TEST_F(Files, AnImageThatIsAMountPointIsRefusedBeforeTheFirstTick) {
    // The mount lives in a mount namespace of the test's own; a user
    // namespace lets one who is not root make it too.
    const std::string ns = geteuid() == 0 ? "unshare --mount " : "unshare --user --map-root-user --mount ";
    if (test::shell(ns + "true").status != 0) GTEST_SKIP() << "needs root, or user namespaces, for a bind mount";
    const std::string file = dir.path("backup.bin"), other = dir.path("other.bin"), log = dir.path("transcript");
    writefile(file, "old image");
    writefile(other, "mounted");
    result r = test::shell(ns + "sh -c 'mount --bind " + other + " " + file + " && env EEPIO_PORT=sim,log=" + log +
                           ":" + chip + " " + EEPIO_BINARY + " s " + file + " 2>&1; echo $?; cat " + file + "'");
    EXPECT_EQ(r.out, "saving to " + file + "\ncannot create " + file +
                         ": it is a mount point, which no rename can replace (unmount it, or save to another file)\n"
                         "2\nmounted");
    EXPECT_EQ(readfile(log), "") << "not one instruction";
    EXPECT_EQ(readfile(file), "old image");
    EXPECT_EQ(readfile(other), "mounted");
    EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});

    // The simulated chip's file is stored by a rename too.
    writefile(other, cells);
    r = test::shell(ns + "sh -c 'mount --bind " + other + " " + chip + " && env EEPIO_PORT=sim,log=" + log + ":" +
                    chip + " " + EEPIO_BINARY + " w 5 1 2 2>&1; echo $?'");
    EXPECT_EQ(r.out,
              chip + ": it is a mount point, which no rename can replace (unmount it, or use another file)\n2\n");
    EXPECT_EQ(readfile(log), "") << "not one instruction";
    EXPECT_EQ(readfile(other), cells);
    EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
}

}  // namespace
