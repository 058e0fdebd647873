// What one who builds eepio from its tree meets besides the program: the
// install, scripts/test.sh, and the build commands the documents give.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/program.h"

namespace {

const std::string source = std::string(EEPIO_TESTS) + "/..";

// An install to a prefix of one's own writes nothing outside it: the
// udev rule goes under the prefix too. DESTDIR catches what would have
// gone elsewhere, so that the test writes nothing outside its folder.
TEST(Install, APrefixTakesEveryFileTheUdevRuleToo) {
    test::tempdir dir;
    const std::string stage = dir.path("stage"), prefix = "/opt/eepio";
    test::result r = test::shell("DESTDIR=" + stage + " " + EEPIO_CMAKE + " --install " + EEPIO_BUILD + " --prefix " +
                                 prefix + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> outside;
    for (const auto& f : std::filesystem::recursive_directory_iterator(stage)) {
        const std::string p = f.path().string().substr(stage.size());
        if (!f.is_directory() && !p.starts_with(prefix + "/")) outside.push_back(p);
    }
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_TRUE(test::exists(stage + prefix + "/lib/udev/rules.d/60-eepio.rules"));
}

// Run by anyone but root with packages missing, scripts/test.sh names them,
// says that as root it installs them itself, and stops before apt-get. The
// stand-ins of id and dpkg-query make the caller a user who has none of
// the packages, whoever runs the test.
TEST(Install, TestShRunByAUserNamesWhatIsMissingAndThatRootInstallsIt) {
    test::tempdir dir;
    const std::string bin = dir.path("bin"), called = dir.path("apt-get called");
    std::filesystem::create_directory(bin);
    test::writefile(bin + "/id", "#!/bin/sh\necho 1000\n");
    test::writefile(bin + "/dpkg-query", "#!/bin/sh\nexit 1\n");
    test::writefile(bin + "/apt-get", "#!/bin/sh\n: >'" + called + "'\n");
    for (const char* tool : {"id", "dpkg-query", "apt-get"}) ::chmod((bin + "/" + tool).c_str(), 0755);
    std::vector<std::string> packages;
    std::ifstream list(source + "/scripts/packages");
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#') packages.push_back(line);
    }
    ASSERT_FALSE(packages.empty());
    std::string named;
    for (const std::string& p : packages) named += (named.empty() ? "" : " ") + p;
    test::result r =
        test::shell("PATH=" + bin + ":$PATH " + source + "/scripts/test.sh " + dir.path("build") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "scripts/packages: not installed: " + named +
                         "; install them as root (sudo apt-get install --no-install-recommends " + named +
                         "), or run scripts/test.sh as root, which installs them itself\n");
    EXPECT_FALSE(test::exists(called));
    EXPECT_FALSE(test::exists(dir.path("build"))) << "nothing built";
}

// A build folder that a root run left behind (sudo scripts/test.sh) cannot
// be written by its user: scripts/test.sh says so, naming the file and its
// owner and the ways out, before CMake fails on it. Root runs the script
// as nobody over a folder of its own; anyone else over a folder made
// read-only.
TEST(Install, TestShOverABuildFolderItCannotWriteSaysWhoseItIs) {
    test::tempdir dir;
    const std::string bin = dir.path("bin"), build = dir.path("build"), called = dir.path("cmake called");
    std::filesystem::create_directories(build + "/CMakeFiles");
    std::filesystem::create_directory(bin);
    test::writefile(bin + "/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    test::writefile(bin + "/cmake", "#!/bin/sh\n: >'" + called + "'\n");
    for (const char* tool : {"dpkg-query", "cmake"}) ::chmod((bin + "/" + tool).c_str(), 0755);
    test::writefile(build + "/CMakeCache.txt", "");
    std::string as, who, owner = test::shell("id -un").out;
    owner.pop_back();
    if (::geteuid() == 0) {
        // nobody reaches the folder and the stand-ins, and may write where
        // cmake's stand-in leaves its mark, but owns nothing in build.
        ::chmod(dir.path("").c_str(), 0777);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        who = test::shell("id -un 65534").out;
        who.pop_back();
    } else {
        ::chmod((build + "/CMakeCache.txt").c_str(), 0444);
        ::chmod((build + "/CMakeFiles").c_str(), 0555);
        ::chmod(build.c_str(), 0555);
        who = owner;
    }
    test::result r = test::shell(as + "env PATH=" + bin + ":$PATH " + source + "/scripts/test.sh " + build + " 2>&1");
    ::chmod(build.c_str(), 0755);
    ::chmod((build + "/CMakeFiles").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, build + ": " + who + " cannot write " + build + " (its owner is " + owner +
                         ", as after sudo scripts/test.sh): remove it as " + owner + " (sudo rm -rf " + build +
                         "), or give the script another build folder (scripts/test.sh " + build + "-" + who + ")\n");
    EXPECT_FALSE(test::exists(called)) << "cmake not run";
}

// The build commands of README and docs/ give make a bound on its jobs: a
// bare -j starts as many as there are files to compile at once.
TEST(Install, TheDocumentsBoundTheJobsOfABuild) {
    // A word -j alone among the words of a cmake --build, up to the end of
    // the command.
    auto bare = [](const std::string& line) {
        std::size_t at = line.find("cmake --build ");
        if (at == std::string::npos) return false;
        std::istringstream words(line.substr(at));
        for (std::string w; words >> w && w != "&&" && w != ";";) {
            if (w == "-j") return true;
        }
        return false;
    };
    std::vector<std::string> files{source + "/README.md"};
    for (const auto& f : std::filesystem::directory_iterator(source + "/docs")) {
        if (f.path().extension() == ".md") files.push_back(f.path().string());
    }
    for (const std::string& f : files) {
        std::ifstream in(f);
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            EXPECT_FALSE(bare(line)) << f << ":" << n << ": " << line;
        }
    }
}

}  // namespace
