// What the files a command touches look like after it ends, whichever way:
// a backup is replaced whole or not at all, a symlink is followed, and the
// simulated chip's file acts as one chip on one cable.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/fd.h"
#include "files/path.h"
#include "tests/files/files.h"
#include "tests/support/program.h"

namespace {

using test::exists;
using test::leftovers;
using test::readfile;
using test::result;
using test::writefile;

mode_t modeof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

using Files = test::files;

TEST_F(Files, KillNineDuringASaveLeavesTheOldImageOrNone) {
    for (const std::string& before : {std::string(), std::string("old image")}) {
        std::string file = dir.path("backup.bin");
        if (before.empty()) ::unlink(file.c_str());
        else writefile(file, before);
        test::proc p({"s", file}, sim(",pace=20000"));
        ASSERT_TRUE(p.waitfor("saving to"));
        usleep(100000);
        p.signal(SIGKILL);
        EXPECT_EQ(p.wait().status, 128 + SIGKILL);
        // A 0-byte image, loaded later, would wipe the chip.
        EXPECT_EQ(exists(file), !before.empty()) << before;
        if (!before.empty()) {
            EXPECT_EQ(readfile(file), before);
        }
        for (const std::string& n : leftovers(dir.path(""))) ::unlink(dir.path(n).c_str());
    }
}

// A load killed with SIGKILL leaves the simulated chip's file as a chip
// would be: every cell whose cycle ran holds the image, the one in
// progress may be erased, the rest are as they were. The file is whole at
// every moment, never shorter, while the load runs and after.
TEST_F(Files, KillNineDuringALoadLeavesEveryCellWhoseCycleRan) {
    const std::string image = dir.path("image.bin"), loaded(512, '\x77');
    writefile(image, loaded);
    test::proc p({"l", image}, sim(",pace=1000"));
    ASSERT_TRUE(p.waitfor("loading from"));
    // About 30 ms a cell: the kill comes once the file shows word 1 loaded.
    std::string now;
    for (int i = 0; i < 2000; ++i) {
        now = readfile(chip);
        ASSERT_EQ(now.size(), 512U) << "read " << i;
        if (now.substr(2, 2) == loaded.substr(2, 2)) break;
        usleep(10000);
    }
    ASSERT_EQ(now.substr(0, 4), loaded.substr(0, 4)) << "words 0 and 1 are in the file while the load runs";
    p.signal(SIGKILL);
    EXPECT_EQ(p.wait().status, 128 + SIGKILL);
    now = readfile(chip);
    ASSERT_EQ(now.size(), 512U);
    std::size_t k = 0;
    while (k < 512 && now.substr(k, 2) == loaded.substr(k, 2)) k += 2;
    EXPECT_GE(k, 4U);
    EXPECT_LT(k, 512U) << "the kill came before the last cell";
    if (now.substr(k, 2) == "\xff\xff") k += 2;  // erased, not yet written
    EXPECT_EQ(now.substr(k), cells.substr(k)) << "the cells after the one in progress, byte " << k;
    EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
}

TEST_F(Files, AWriteThatFailsLeavesTheOldImage) {
    std::string file = dir.path("backup.bin"), link = dir.path("link.bin");
    ASSERT_EQ(::symlink("backup.bin", link.c_str()), 0);
    for (const std::string& name : {file, link}) {
        writefile(file, "old image");
        // No byte may be written; SIGXFSZ ignored turns that into EFBIG.
        result r = test::shell("ulimit -f 0; trap '' XFSZ; EEPIO_PORT=sim:" + chip + " " + EEPIO_BINARY " s " + name +
                               " 2>&1");
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("cannot write " + name + ": file too large"), std::string::npos) << r.out;
        EXPECT_EQ(readfile(file), "old image") << name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << name;
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
    }
}

TEST_F(Files, ASaveReplacesTheImageWholeKeepingItsModeAndFollowsASymlink) {
    std::string file = dir.path("backup.bin"), link = dir.path("link.bin");
    writefile(file, "old image");
    ::chmod(file.c_str(), 0640);
    ASSERT_EQ(::symlink("backup.bin", link.c_str()), 0);
    result r = test::run({"s", link}, sim());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(file), cells);
    EXPECT_EQ(modeof(file), 0640U);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";

    // A failed save through the link leaves both as they were.
    writefile(file, "old image");
    r = test::run({"s", link}, sim(",open"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readfile(file), "old image");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});

    // A dangling link gets its target.
    ASSERT_EQ(::symlink("new.bin", dir.path("dangling").c_str()), 0);
    EXPECT_EQ(test::run({"s", dir.path("dangling")}, sim()).status, 0);
    EXPECT_EQ(readfile(dir.path("new.bin")), cells);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("dangling")));
}

TEST_F(Files, AReadOnlyImageIsNotReplaced) {
    // Root may write any file: as root the command runs as nobody, from a
    // copy in the test's folder, as the build tree may be where nobody can
    // reach it (/root is 0700).
    std::string as, binary = EEPIO_BINARY;
    if (geteuid() == 0) {
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        binary = dir.path("eepio");
        std::filesystem::copy_file(EEPIO_BINARY, binary);
        ::chmod(binary.c_str(), 0755);
    }
    ::chmod(dir.path("").c_str(), 0777);
    ::chmod(chip.c_str(), 0666);
    std::string file = dir.path("backup.bin");
    writefile(file, "old image");
    ::chmod(file.c_str(), 0444);
    result r = test::shell(as + "env EEPIO_PORT=sim:" + chip + " " + binary + " s " + file + " 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "saving to " + file + "\ncannot create " + file + ": permission denied\n");
    EXPECT_EQ(readfile(file), "old image");
}

TEST_F(Files, AnEmptyImageNameIsRefusedBeforeTheFirstTick) {
    // The folder of "" would be ".", which takes the temporary file; only
    // the rename at the end would find that the name is none.
    std::string log = dir.path("transcript");
    result r = test::run({"s", ""}, {{"EEPIO_PORT", "sim,log=" + log + ":" + chip}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "saving to \ncannot create : no such file or directory\n");
    EXPECT_EQ(readfile(log), "") << "not one instruction";
}

// A name that reaches one of the caller's descriptors (/dev/stdout, /dev/fd/3,
// /proc/self/fd/3, a link to one) is that descriptor: the image goes
// through it at its offset, after what the caller wrote there, and nothing
// is renamed over the file it is open on.
TEST_F(Files, ANameOfACallersDescriptorIsWrittenThroughItAtItsOffset) {
    const std::string e = "env EEPIO_PORT=sim:" + chip + " " + EEPIO_BINARY;
    ASSERT_EQ(::symlink("/dev/stdout", dir.path("link").c_str()), 0);
    struct row {
        std::string name, cmd;  // cmd runs in the test's folder, out.bin holding "header\n"
    };
    const row rows[] = {
        {"/dev/stdout", e + " s /dev/stdout >>out.bin"},
        {"/dev/stdout", "{ echo header; " + e + " s /dev/stdout; } >out.bin"},
        {"link", e + " s link >>out.bin"},
        {"/proc/self/fd/3", e + " s /proc/self/fd/3 3>>out.bin"},
        {"/dev/fd/3", "{ echo header >&3; " + e + " s /dev/fd/3; } 3>out.bin"},
    };
    for (const row& c : rows) {
        writefile(dir.path("out.bin"), "header\n");
        result r = test::shell("cd " + dir.path("") + " && " + c.cmd + " 2>err; echo $?");
        EXPECT_EQ(r.out, "0\n") << c.cmd;
        EXPECT_EQ(readfile(dir.path("err")), "saving to " + c.name + "\n") << c.cmd;
        EXPECT_EQ(readfile(dir.path("out.bin")), "header\n" + cells) << c.cmd;
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
    }
    // A load reads the caller's descriptor from where the caller left it.
    const std::string loaded(512, '\x77');
    writefile(dir.path("in.bin"), "header\n" + loaded);
    result r = test::shell("cd " + dir.path("") + " && { dd bs=7 count=1 of=/dev/null 2>/dev/null; " + e +
                           " l /dev/stdin; } <in.bin 2>err; echo $?");
    EXPECT_EQ(r.out, "0\n") << readfile(dir.path("err"));
    EXPECT_EQ(readfile(chip), loaded);

    // A file deleted while the caller holds it open is still written
    // through the descriptor, not created anew under its /proc name.
    const std::string keep = dir.path("keep.bin");
    writefile(chip, cells);
    writefile(keep, "");
    ASSERT_EQ(::link(keep.c_str(), dir.path("gone.bin").c_str()), 0);
    r = test::shell("cd " + dir.path("") + " && { rm gone.bin; " + e + " s /dev/fd/3; } 3<>gone.bin 2>err; echo $?");
    EXPECT_EQ(r.out, "0\n") << readfile(dir.path("err"));
    EXPECT_EQ(readfile(keep), cells);
    for (const auto& f : std::filesystem::directory_iterator(dir.path("")))
        EXPECT_EQ(f.path().filename().string().find("deleted"), std::string::npos) << f.path();
}

// The trace and the transcript named by one of the caller's descriptors go
// through it too, at its offset: the file it is open on is neither emptied
// nor opened anew, so what the caller wrote before stays, and so does a
// report of eepio's own on that descriptor. One not open for writing is
// refused before the first tick.
TEST_F(Files, ATraceOrTranscriptNamedByACallersDescriptorIsWrittenThroughIt) {
    const std::string e = std::string(" ") + EEPIO_BINARY + " r 5";
    const std::string read5 = "read:     5: 12 12\n", transcript = "tick 63: READ 5: 1212\n";
    struct row {
        std::string env, redirect;
        int status;
        std::string out, err;  // out.bin after "header\n", and standard error
    };
    const row rows[] = {
        {"EEPIO_PORT=sim:" + chip + " EEPIO_TRACE=/dev/stdout", ">>out.bin 2>err", 0, "$version eepio $end\n", read5},
        {"EEPIO_PORT=sim,log=/dev/stdout:" + chip, ">>out.bin 2>err", 0, transcript, read5},
        // written through: the chip's line comes as it takes the READ, before the report
        {"EEPIO_PORT=sim,log=/dev/stderr:" + chip, "2>>out.bin", 0, transcript + read5, ""},
        {"EEPIO_PORT=sim:" + chip + " EEPIO_TRACE=/dev/stdin", "<out.bin 2>err", 2, "",
         "cannot create trace /dev/stdin: bad file descriptor\n"},
        {"EEPIO_PORT=sim,log=/dev/stdin:" + chip, "<out.bin 2>err", 2, "",
         "cannot create the simulated chip's transcript /dev/stdin: bad file descriptor\n"},
    };
    for (const row& c : rows) {
        writefile(dir.path("out.bin"), "header\n");
        writefile(dir.path("err"), "");
        result r = test::shell("cd " + dir.path("") + " && env " + c.env + e + " " + c.redirect + "; echo $?");
        EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << c.env;
        const std::string out = readfile(dir.path("out.bin"));
        EXPECT_EQ(out.substr(0, 7 + c.out.size()), "header\n" + c.out) << c.env;
        if (c.status != 0) {
            EXPECT_EQ(out, "header\n") << c.env;
        }
        EXPECT_EQ(readfile(dir.path("err")), c.err) << c.env;
    }
}

// A descriptor that was not open when eepio started may by then be one of
// its own files (the simulated chip's, the trace): a name that reaches it
// is no file, as for a standard descriptor that was closed. One that is
// not open for what the command does is refused before the first tick.
TEST_F(Files, ANameOfADescriptorNotOpenAtTheStartOrNotForThatUseIsRefused) {
    const std::string trace = dir.path("t.vcd"), log = dir.path("transcript");
    struct row {
        std::string port, trace, args, err;
    };
    const row rows[] = {
        {"sim:" + chip, trace, "l /proc/self/fd/4",
         "loading from /proc/self/fd/4\ncannot open /proc/self/fd/4: no such file or directory\n"},
        {"sim,log=" + log + ":" + chip, "", "s /dev/fd/3",
         "saving to /dev/fd/3\ncannot create /dev/fd/3: no such file or directory\n"},
        {"sim,log=/dev/fd/3:" + chip, "", "r 5",
         "cannot create the simulated chip's transcript /dev/fd/3: no such file or directory\n"},
        {"sim,log=" + log + ":" + chip, "/dev/fd/4", "r 5",
         "cannot create trace /dev/fd/4: no such file or directory\n"},
        {"sim:/proc/self/fd/3", "", "r 5", "/proc/self/fd/3: no such file or directory\n"},
        {"sim:/dev/stdin", "", "r 5 0<&-", "/dev/stdin: no such file or directory\n"},
        {"sim,log=/dev/fd/0:" + chip, "", "r 5 0<&-",
         "cannot create the simulated chip's transcript /dev/fd/0: no such file or directory\n"},
        {"sim:" + chip, "", "s /dev/fd/3 3<" + trace,
         "saving to /dev/fd/3\ncannot create /dev/fd/3: bad file descriptor\n"},
        {"sim:" + chip, "", "l /dev/fd/3 3>>" + trace,
         "loading from /dev/fd/3\ncannot open /dev/fd/3: bad file descriptor\n"},
        // one that was open is compared by what it is open on
        {"sim:" + chip, trace, "s /dev/fd/3 3>>" + trace,
         "EEPIO_TRACE " + trace + " and the image file /dev/fd/3 are the same file: give each its own file\n"},
    };
    for (const row& c : rows) {
        writefile(chip, cells);
        writefile(trace, "old trace");
        writefile(log, "old transcript");
        struct stat before {};
        ::stat(chip.c_str(), &before);
        std::string env = "EEPIO_PORT=" + c.port + (c.trace.empty() ? "" : " EEPIO_TRACE=" + c.trace);
        result r = test::shell("env " + env + " " + EEPIO_BINARY + " 3>&- 4>&- " + c.args + " 2>" + dir.path("err") +
                               "; echo $?");
        EXPECT_EQ(r.out, "2\n") << c.args;
        EXPECT_EQ(readfile(dir.path("err")), c.err) << c.args;
        struct stat after {};
        ::stat(chip.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the chip's file is not rewritten: " << c.args;
        EXPECT_EQ(readfile(chip), cells) << c.args;
        EXPECT_EQ(readfile(trace), "old trace") << c.args;
        EXPECT_EQ(readfile(log), "old transcript") << c.args;
    }
}

// A new image takes the mode the umask leaves of 0666, as any new file; an
// old one keeps every bit of its mode, setuid, setgid and sticky included.
TEST_F(Files, AnImageGetsTheModeOfANewFileOrKeepsTheOldOne) {
    const std::string file = dir.path("backup.bin");
    struct row {
        mode_t old;  // 0: no file before
        std::string umask;
        mode_t now;
    };
    const row rows[] = {
        {0, "022", 0644}, {0, "077", 0600}, {0, "0", 0666}, {07641, "022", 07641}, {04600, "077", 04600}};
    for (const row& c : rows) {
        ::unlink(file.c_str());
        if (c.old) {
            writefile(file, "old image");
            ASSERT_EQ(::chmod(file.c_str(), c.old), 0);
        }
        result r = test::shell("umask " + c.umask + "; env EEPIO_PORT=sim:" + chip + " " + EEPIO_BINARY + " s " + file +
                               " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readfile(file), cells);
        EXPECT_EQ(modeof(file), c.now) << std::oct << c.old << " umask " << c.umask;
    }
}

// The kernel follows at most 40 links in one name. A longer chain is
// refused before the first tick: no link in the middle of it is replaced.
TEST_F(Files, AChainOfMoreLinksThanTheKernelFollowsIsRefusedBeforeTheFirstTick) {
    const std::string file = dir.path("backup.bin"), old(512, 'o'), log = dir.path("transcript");
    std::vector<std::string> links{"backup.bin"};  // links[i + 1] is li
    for (int i = 0; i <= 40; ++i) {
        links.push_back(std::string("l").append(std::to_string(i)));
        ASSERT_EQ(::symlink(links[links.size() - 2].c_str(), dir.path(links.back()).c_str()), 0);
    }
    const std::string l39 = dir.path("l39"), l40 = dir.path("l40");  // 40 and 41 links from the file
    struct row {
        std::string port;
        std::vector<std::string> args;
        int status;
        std::string err, file;
    };
    const row rows[] = {
        {"sim,log=" + log + ":" + chip, {"s", l39}, 0, "saving to " + l39 + "\n", cells},
        {"sim,log=" + log + ":" + chip,
         {"s", l40},
         2,
         "saving to " + l40 + "\ncannot create " + l40 + ": too many levels of symbolic links\n",
         old},
        {"sim,log=" + log + ":" + l40, {"w", "5", "1", "2"}, 2, l40 + ": too many levels of symbolic links\n", old},
    };
    for (const row& c : rows) {
        writefile(file, old);
        ::unlink(log.c_str());
        result r = test::run(c.args, {{"EEPIO_PORT", c.port}});
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readfile(file), c.file) << c.err;
        if (c.status != 0) {
            EXPECT_EQ(readfile(log), "") << "not one instruction: " << c.err;
        }
        for (std::size_t i = 1; i < links.size(); ++i) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.path(links[i]))) << links[i] << ": " << c.err;
        }
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
    }
}

// A command refused before the first tick leaves every file as it was: the
// simulated chip's file is not rewritten (which would make it the caller's),
// its transcript and the trace are neither emptied nor created.
TEST_F(Files, ACommandRefusedBeforeTheFirstTickTouchesNoOtherFile) {
    const std::string trace = dir.path("t.vcd"), log = dir.path("transcript");
    const std::string nofolder = dir.path("no/such/backup.bin"), missing = dir.path("missing.bin");
    const std::string badtrace = dir.path("no/such/t.vcd");
    struct row {
        std::vector<std::string> args;
        std::string trace, err;
    };
    const row rows[] = {
        {{"s", nofolder},
         trace,
         "saving to " + nofolder + "\ncannot create " + nofolder + ": no such file or directory\n"},
        {{"l", missing},
         trace,
         "loading from " + missing + "\ncannot open " + missing + ": no such file or directory\n"},
        {{"r", "5"}, badtrace, "cannot create trace " + badtrace + ": no such file or directory\n"},
    };
    for (const row& c : rows) {
        for (bool logged : {true, false}) {
            writefile(chip, cells);
            // As root, a chip file of another user's shows a rewrite by its owner.
            if (geteuid() == 0) {
                ASSERT_EQ(::chown(chip.c_str(), 65534, 65534), 0);
            }
            struct stat before {};
            ::stat(chip.c_str(), &before);
            writefile(trace, "old trace");
            ::unlink(log.c_str());
            if (logged) writefile(log, "old transcript");
            result r = test::run(c.args, {{"EEPIO_PORT", "sim,log=" + log + ":" + chip}, {"EEPIO_TRACE", c.trace}});
            EXPECT_EQ(r.status, 2) << c.err;
            EXPECT_EQ(r.err, c.err);
            struct stat after {};
            ::stat(chip.c_str(), &after);
            EXPECT_EQ(after.st_ino, before.st_ino) << c.err;
            EXPECT_EQ(after.st_uid, before.st_uid) << c.err;
            EXPECT_EQ(readfile(chip), cells);
            EXPECT_EQ(readfile(trace), "old trace") << c.err;
            EXPECT_EQ(exists(log), logged) << c.err;
            if (logged) {
                EXPECT_EQ(readfile(log), "old transcript") << c.err;
            }
            EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
        }
    }
}

// A simulated chip whose file does not exist yet gets none from a command
// refused before the first tick, for the trace or for its transcript.
TEST_F(Files, ACommandRefusedBeforeTheFirstTickCreatesNoChipFile) {
    const std::string fresh = dir.path("fresh.bin"), badtrace = dir.path("no/such/t.vcd");
    const std::string badlog = dir.path("no/such/transcript");
    struct row {
        std::string port, trace, err;
    };
    const row rows[] = {
        {"sim:" + fresh, badtrace, "cannot create trace " + badtrace + ": no such file or directory\n"},
        {"sim,log=" + badlog + ":" + fresh, "",
         "cannot create the simulated chip's transcript " + badlog + ": no such file or directory\n"},
    };
    for (const row& c : rows) {
        ::unlink(fresh.c_str());
        result r = test::run({"w", "5", "1", "2"}, {{"EEPIO_PORT", c.port}, {"EEPIO_TRACE", c.trace}});
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists(fresh)) << c.err;
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
    }
}

// The simulated chip's cells are stored by a rename, under a name: a
// descriptor whose file has none (deleted, a pipe) is refused before the
// first tick, and no file is made under the name /proc gives it.
TEST_F(Files, ASimulatedChipOnADescriptorWhoseFileHasNoNameIsRefused) {
    const std::string e = std::string(" ") + EEPIO_BINARY + " w 5 1 2 2>err; echo $?";
    struct row {
        std::string name, cmd;  // run in the test's folder
    };
    const row rows[] = {
        {"/dev/fd/3", "{ rm gone.bin; env EEPIO_PORT=sim:/dev/fd/3" + e + "; } 3<gone.bin"},
        {"/dev/stdin", "cat chip.bin | env EEPIO_PORT=sim:/dev/stdin" + e},
    };
    for (const row& c : rows) {
        writefile(dir.path("gone.bin"), cells);
        result r = test::shell("cd " + dir.path("") + " && " + c.cmd);
        EXPECT_EQ(r.out, "2\n") << c.cmd;
        EXPECT_EQ(readfile(dir.path("err")),
                  c.name +
                      ": the file it is open on has no name to store the cells under (deleted, or not a file);"
                      " name the chip's file itself\n");
        ::unlink(dir.path("gone.bin").c_str());
        ::unlink(dir.path("err").c_str());
        std::vector<std::string> left;
        for (const auto& f : std::filesystem::directory_iterator(dir.path(""))) {
            if (f.path().filename() != "chip.bin") left.push_back(f.path().filename());
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << c.cmd;
        for (const std::string& n : left) ::unlink(dir.path(n).c_str());
        EXPECT_EQ(readfile(chip), cells);
    }
}

TEST_F(Files, TwoCommandsOnOneSimulatedChipKeepBothWords) {
    // Each write lasts about 0.7 s at 20 us a tick: the one that starts
    // second finds the chip held, says so once, waits, then runs on what
    // the first left.
    test::proc first({"w", "1", "17", "17"}, sim(",pace=20000"));
    usleep(200000);
    test::proc second({"w", "2", "34", "34"}, sim(",pace=20000"));
    result a = first.wait(), b = second.wait();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    const std::string waiting = "sim:" + chip + ": the simulated chip is in use by another command; waiting for it\n";
    EXPECT_EQ(a.err, "write:    1: 11 11\n");
    EXPECT_EQ(b.err, waiting + "write:    2: 22 22\n");
    std::string now = readfile(chip);
    ASSERT_EQ(now.size(), 512U);
    EXPECT_EQ(now.substr(2, 4), "\x11\x11\x22\x22");
}

TEST_F(Files, TheSimulatedChipFollowsASymlinkAndTakesALongName) {
    std::string link = dir.path("link.bin");
    ASSERT_EQ(::symlink("chip.bin", link.c_str()), 0);
    result r = test::run({"w", "0", "1", "2"}, {{"EEPIO_PORT", "sim:" + link}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readfile(chip).substr(0, 2), "\x02\x01");

    std::string longname = dir.path(std::string(255, 'c'));
    r = test::run({"w", "0", "1", "2"}, {{"EEPIO_PORT", "sim:" + longname}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(longname).substr(0, 2), "\x02\x01");
    EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
}

}  // namespace

namespace {

// The trace, the simulated chip's file, its transcript and the image of s
// or l must be four files: one would clobber another.
TEST(FileNames, TwoNamesForOneFileAreRefusedBeforeAnythingIsTouched) {
    test::tempdir dir;
    const std::string img = dir.path("img.bin"), chip = dir.path("c.bin"), bk = dir.path("bk.bin");
    const std::string cells(512, '\x5A');
    ::symlink("img.bin", dir.path("link").c_str());
    struct row {
        std::vector<std::string> args;
        std::string port, trace, first, second;  // the two names the line gives
    };
    const row rows[] = {
        {{"l", img}, "sim:" + chip, img, "EEPIO_TRACE " + img, "the image file " + img},
        {{"s", bk}, "sim,log=" + bk + ":" + chip, "", "the simulated chip's transcript " + bk, "the image file " + bk},
        {{"r", "3"},
         "sim,log=" + chip + ":" + chip,
         "/no/such/t.vcd",
         "the simulated chip's file " + chip,
         "the simulated chip's transcript " + chip},
        // through a link, and a file that does not exist yet
        {{"l", dir.path("link")},
         "sim:" + img,
         "",
         "the simulated chip's file " + img,
         "the image file " + dir.path("link")},
        {{"s", dir.path("new.bin")},
         "sim:" + chip,
         dir.path("sub/../new.bin"),
         "EEPIO_TRACE " + dir.path("sub/../new.bin"),
         "the image file " + dir.path("new.bin")},
        // a dangling link to a file named beside it
        {{"s", dir.path("dangling")},
         "sim:" + chip,
         dir.path("new.vcd"),
         "EEPIO_TRACE " + dir.path("new.vcd"),
         "the image file " + dir.path("dangling")},
    };
    ::symlink("new.vcd", dir.path("dangling").c_str());
    ::mkdir(dir.path("sub").c_str(), 0755);
    for (const row& c : rows) {
        writefile(img, cells);
        writefile(chip, cells);
        writefile(bk, "old backup");
        std::map<std::string, std::string> env{{"EEPIO_PORT", c.port}};
        if (!c.trace.empty()) env["EEPIO_TRACE"] = c.trace;
        result r = test::run(c.args, env);
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.err, c.first + " and " + c.second + " are the same file: give each its own file\n");
        EXPECT_EQ(readfile(img), cells);
        EXPECT_EQ(readfile(chip), cells);
        EXPECT_EQ(readfile(bk), "old backup");
        EXPECT_FALSE(exists(dir.path("new.bin")));
        EXPECT_FALSE(exists(dir.path("new.vcd")));
    }
}

}  // namespace

namespace {

// README's own session, every name bare: each file is in the working
// folder, and so is the new file that replaces it.
TEST(FileNames, BareNamesAreFilesInTheWorkingFolder) {
    test::tempdir dir;
    const std::string in = "cd '" + dir.path("") + "' && XDG_STATE_HOME='" + test::statehome() +
                           "' EEPIO_PORT=sim,log=t.log:chip.bin EEPIO_TRACE=t.vcd " + EEPIO_BINARY + " ";
    struct row {
        std::string args, err;
    };
    const row rows[] = {
        {"w 5 18 52", "write:    5: 12 34\n"},
        {"s backup.bin", "saving to backup.bin\n"},
        {"l backup.bin", "loading from backup.bin\n"},
        {"--verify backup.bin", "verifying against backup.bin\nall 256 words match backup.bin\n"},
        {"--program backup.bin",
         "programming from backup.bin\nprogrammed from backup.bin: 0 of 256 words written, all 256 verified\n"},
    };
    for (const row& c : rows) {
        result r = test::shell(in + c.args + " 2>&1; echo $?");
        EXPECT_EQ(test::takebackup(r.out).empty(), !c.args.starts_with("--program")) << c.args;
        EXPECT_EQ(r.out, c.err + "0\n") << c.args;
        const std::string image = readfile(dir.path("backup.bin")), chip = readfile(dir.path("chip.bin"));
        EXPECT_EQ(chip.size(), 512U) << c.args;
        EXPECT_EQ(chip.substr(10, 2), "\x34\x12") << c.args;
        if (c.args[0] != 'w') {
            EXPECT_EQ(image, chip) << c.args;
        }
        EXPECT_NE(readfile(dir.path("t.log")), "") << c.args;
        EXPECT_TRUE(readfile(dir.path("t.vcd")).starts_with("$version eepio $end\n")) << c.args;
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{}) << c.args;
    }
}

// ---- what a name reaches ----

TEST(Paths, TheFolderOfAName) {
    const std::pair<const char*, const char*> rows[] = {
        {"backup.bin", "."},       {"/backup.bin", "/"}, {"/tmp/backup.bin", "/tmp"},
        {"sub/backup.bin", "sub"}, {"a/b/c", "a/b"},
    };
    for (auto [path, want] : rows) EXPECT_EQ(files::folder(path), want) << path;
}

// Every folder that shows the process's descriptors, the one thread's view
// included, and a link to one of them.
TEST(Paths, NamesOfADescriptorReachIt) {
    test::tempdir dir;
    ::symlink("/proc/thread-self/fd/1", dir.path("out").c_str());
    const std::pair<std::string, int> rows[] = {
        {"/dev/fd/2", 2},     {"/dev/stderr", 2},          {"/proc/self/fd/2", 2}, {"/proc/thread-self/fd/2", 2},
        {dir.path("out"), 1}, {"/proc/self/fdinfo/2", -1}, {"/dev/null", -1},      {dir.path("2"), -1},
    };
    for (const auto& [path, n] : rows) EXPECT_EQ(files::fdnamed(path), n) << path;
}

// Two names are one file only where both the device and the inode are the
// same: inodes are numbered per file system.
TEST(Paths, IdentitiesOnTwoDevicesDiffer) {
    files::identity a;
    a.exists = true;
    a.dev = 1;
    a.ino = 7;
    files::identity b = a;
    EXPECT_TRUE(a == b);
    b.dev = 2;
    EXPECT_FALSE(a == b);
    b = a;
    b.ino = 8;
    EXPECT_FALSE(a == b);
}

// What the names of descriptors 0 (closed before the start was noted, then
// opened on file), one opened on file after it and one never opened reach:
// the failures, each on a line of standard error, counted.
int notopenatstart(const std::string& file) {
    ::close(0);
    files::notestart();
    const int zero = ::open(file.c_str(), O_RDONLY), late = ::open(file.c_str(), O_RDONLY);
    int bad = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) std::fprintf(stderr, "%s\n", what.c_str());
        bad += ok ? 0 : 1;
    };
    expect(zero == 0, "the file is not descriptor 0");
    for (int n : {zero, late, 250}) {
        for (const char* folder : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
            const std::string name = folder + std::to_string(n);
            expect(files::closedfd(name), name + " is not taken as closed");
            const files::identity id = files::identify(name);
            expect(id.none && !id.exists && id.resolved.empty(), name + " is taken for a file");
        }
    }
    expect(!files::closedfd("/dev/fd/2"), "/dev/fd/2 is taken as closed");
    expect(files::identify("/dev/fd/2").exists, "/dev/fd/2 is taken for no file");
    return bad;
}

// Once the start is noted (in a child: it is done once a process), a
// descriptor that was not open then is closed for its names, 0 among them,
// whatever the process has opened under its number since; and a closed
// descriptor's name is no path to a file either.
TEST(Paths, ADescriptorNotOpenAtTheStartIsClosedForItsNames) {
    test::tempdir dir;
    const std::string file = dir.path("f");
    writefile(file, "x");
    EXPECT_EXIT(std::_Exit(notopenatstart(file)), testing::ExitedWithCode(0), "");
}

}  // namespace
