// The choice among the roads as the front end makes it, EEPIO_PORT unset
// and set, on a machine that tests stand in for: every system call is
// answered by a fake and logged, so no test touches a real port.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/open.h"
#include "bus/wire.h"
#include "roads/common/os.h"
#include "roads/direct/direct.h"
#include "roads/ppdev/ppdev.h"
#include "roads/roads.h"
#include "tests/support/fakeos.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/wave.h"

namespace {

using test::fakeos;
using test::faultof;
using test::hexbyte;
using test::lines;

// These suffixes start with a space because the rows below join them straight onto the errno text.
// Which one is expected depends on the failure: EACCES from the open gives the group advice,
// ENOENT the ppdev advice, and ENXIO from PPCLAIM the missing base. Messages are compared whole,
// so a reworded hint in a road must be reworded here too.
const std::string lpadvice = " (join group lp and log in again)";
const std::string ppdevadvice = " (modprobe ppdev?)";
const std::string nobase = " (no port behind this device: modprobe parport_pc?)";
// Expected when ioperm fails with EPERM; the text below it goes with ENOSYS, where becoming root
// would not help.
const std::string notroot =
    "direct port instructions: operation not permitted (run as root, or with "
    "CAP_SYS_RAWIO; a locked-down kernel refuses even root: use ppdev)";
const std::string noioperm =
    "direct port instructions: this kernel has no ioperm (built without "
    "CONFIG_X86_IOPL_IOPERM: use ppdev)";

// With no port named, the listing is searched for a base of 0x378 and that port is opened and
// claimed through ppdev. If no such port is listed, or its open or claim fails, ioperm on 0x378 is
// tried next. When that succeeds the first failure goes untold; when it fails too, the message
// holds both reasons, ppdev's first, with a newline between them.
TEST(SeamAuto, FindsThePortAt0x378OrFallsBack) {
    struct row {
        const char* name;
        // The listing in the order the fake gives it. Base addresses are read in that order, and
        // reading goes on after a match: with parport1 at 0x378 listed first, parport0 is still
        // read. Names such as "default" and "parportx" are passed over without a read.
        lines parports;
        // Keyed by port name. A listed port with no entry here stands for one whose base-addr
        // cannot be read.
        std::map<std::string, std::string> baseaddr;
        // Keyed by device path, with the errno its open fails with; a path not listed here opens.
        std::map<std::string, int> openerr;
        int claimerr;
        // 0 plays root, EPERM an ordinary user, ENOSYS a kernel without ioperm.
        int iopermerr;
        std::string message;  // empty: a seam opens
        // The whole sequence of calls, compared for equality, so an extra, missing or reordered
        // call fails the row. After a failed claim, for instance, the device has to be closed
        // before ioperm is tried.
        lines log;
    };
    const std::string names = "names /proc/sys/dev/parport";
    auto base = [](const char* p) { return "read /proc/sys/dev/parport/" + std::string(p) + "/base-addr"; };
    // The file's text is decimal, with the base first and a tab before the second number: 888 is
    // 3*256 + 7*16 + 8.
    const std::string isa = "888\t1912\n";      // 0x378, ECP at 0x778
    const std::string pcie = "53264\t53256\n";  // 0xd010
    // Opens the message whenever no listed port has the base 0x378. What follows depends on the
    // listing: modprobe advice if it is empty, otherwise the ports found, with their bases in
    // hexadecimal and in order of number, so parport2 comes before parport10 although it is listed
    // after it.
    const std::string noport = "no parallel port at 0x378 in /proc/sys/dev/parport";
    const std::vector<row> rows = {
        {"one port, at 0x378",
         {"parport0"},
         {{"parport0", isa}},
         {},
         0,
         0,
         "",
         {names, base("parport0"), "open /dev/parport0 O_RDWR", "PPCLAIM"}},
        {"two ports, the second at 0x378",
         {"parport1", "default", "parport0"},
         {{"parport0", pcie}, {"parport1", isa}},
         {},
         0,
         0,
         "",
         {names, base("parport1"), base("parport0"), "open /dev/parport1 O_RDWR", "PPCLAIM"}},
        {"unreadable and malformed entries are skipped",
         {"parport0", "parport1", "parportx", "parport2"},
         {{"parport1", "junk\n"}, {"parport2", isa}},
         {},
         0,
         0,
         "",
         {names, base("parport0"), base("parport1"), base("parport2"), "open /dev/parport2 O_RDWR", "PPCLAIM"}},
        {"nothing listed, root", {}, {}, {}, 0, 0, "", {names, "ioperm 0x378 2 1"}},
        {"only a PCIe card, root",
         {"parport0"},
         {{"parport0", pcie}},
         {},
         0,
         0,
         "",
         {names, base("parport0"), "ioperm 0x378 2 1"}},
        {"0x378 not in group lp, root",
         {"parport0"},
         {{"parport0", isa}},
         {{"/dev/parport0", EACCES}},
         0,
         0,
         "",
         {names, base("parport0"), "open /dev/parport0 O_RDWR", "ioperm 0x378 2 1"}},
        {"0x378 not in group lp, not root",
         {"parport0"},
         {{"parport0", isa}},
         {{"/dev/parport0", EACCES}},
         0,
         EPERM,
         "/dev/parport0: cannot open: permission denied" + lpadvice + "\n" + notroot,
         {names, base("parport0"), "open /dev/parport0 O_RDWR", "ioperm 0x378 2 1"}},
        {"0x378 without ppdev, not root",
         {"parport0"},
         {{"parport0", isa}},
         {{"/dev/parport0", ENOENT}},
         0,
         EPERM,
         "/dev/parport0: cannot open: no such file or directory" + ppdevadvice + "\n" + notroot,
         {names, base("parport0"), "open /dev/parport0 O_RDWR", "ioperm 0x378 2 1"}},
        {"0x378 cannot be claimed, no ioperm",
         {"parport0"},
         {{"parport0", isa}},
         {},
         ENXIO,
         ENOSYS,
         "/dev/parport0: cannot claim the port: no such device or address" + nobase + "\n" + noioperm,
         {names, base("parport0"), "open /dev/parport0 O_RDWR", "PPCLAIM", "close", "ioperm 0x378 2 1"}},
        {"nothing listed, not root",
         {},
         {},
         {},
         0,
         EPERM,
         noport + " (modprobe parport_pc ppdev?)\n" + notroot,
         {names, "ioperm 0x378 2 1"}},
        {"nothing listed, no ioperm",
         {},
         {},
         {},
         0,
         ENOSYS,
         noport + " (modprobe parport_pc ppdev?)\n" + noioperm,
         {names, "ioperm 0x378 2 1"}},
        {"only PCIe cards, not root",
         {"parport10", "parport2"},
         {{"parport2", pcie}, {"parport10", "57344\t0\n"}},
         {},
         0,
         EPERM,
         noport +
             " (found parport2 at 0xd010, parport10 at 0xe000; name a port to use it, "
             "e.g. EEPIO_PORT=/dev/parport2)\n" +
             notroot,
         {names, base("parport10"), base("parport2"), "ioperm 0x378 2 1"}},
    };
    for (const row& r : rows) {
        // An unset and an empty variable must lead to the same calls and messages, so each row
        // runs twice. The cast is needed because a bare nullptr beside "" would leave the list
        // without a common element type.
        for (const char* value : {static_cast<const char*>(nullptr), ""}) {
            SCOPED_TRACE(std::string(r.name) + (value ? ", empty" : ", unset"));
            // A new fake for each pass, so that its log starts empty and no error set for one row
            // reaches the next.
            fakeos sys;
            sys.parports = r.parports;
            sys.baseaddr = r.baseaddr;
            sys.openerr = r.openerr;
            if (r.claimerr) sys.ioctlerr[PPCLAIM] = r.claimerr;
            sys.iopermerr = r.iopermerr;
            // Declared after sys, so it is destroyed before the fake is. It is also still open
            // when the log is compared, so nothing logged by its closing belongs in a row's log.
            std::unique_ptr<bus::seam> seam;
            if (r.message.empty()) seam = test::openseam(value, sys);
            else EXPECT_EQ(faultof([&] { test::openseam(value, sys); }), r.message);
            EXPECT_EQ(seam != nullptr, r.message.empty());
            EXPECT_EQ(sys.log, r.log);
        }
    }
}

// ---------------------------------------------------------------------------
// Values that name no seam.

// The registry is made from the list of roads in roads/CMakeLists.txt, in
// its order: each road there is one of roads::all(), by its word, or by its
// hint for the road a path names.
TEST(SeamValue, TheRoadsAreThoseOfRoadsCMakeListsInItsOrder) {
    const std::string text = test::readfile(EEPIO_TESTS "/../roads/CMakeLists.txt");
    // The newline in front ties the match to the start of a line, and the one behind it to a list
    // that begins on the next line.
    const std::size_t from = text.find("\nset(roads\n");
    ASSERT_NE(from, std::string::npos) << "roads/CMakeLists.txt has no set(roads ...)";
    std::vector<std::string> listed;
    // 11 is the length of the text searched for, so the words run from just after it up to the
    // closing parenthesis. With a match at 100 and the parenthesis at 140, 29 characters are taken
    // from 111. The list must hold bare road names: words of a comment inside it would count as
    // roads.
    std::istringstream words(text.substr(from + 11, text.find(')', from) - from - 11));
    for (std::string w; words >> w;) listed.push_back(w);
    const auto all = roads::all();
    // This has to be an ASSERT, since the loop below uses an index into listed for all as well and
    // would run past the end of a shorter registry.
    ASSERT_EQ(listed.size(), all.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A road with an empty word is the one chosen by a path; it has no word to compare, so its
        // hint must mention the listed name.
        if (all[i]->word.empty()) EXPECT_NE(all[i]->hint.find(listed[i]), std::string_view::npos) << listed[i];
        else EXPECT_EQ(all[i]->word, listed[i]);
    }
}

// The values are near misses: a word that needs more after it ("sim"), a longer word that starts
// with a road's ("simulator:x"), another case, a trailing blank, and a port's name or address
// without the '/' that would make it a path.
TEST(SeamValue, AnythingElseIsNotASeam) {
    for (const char* value : {"foo", "sim", "simulator:x", "Direct", "direct ", "parport0", "0x378"}) {
        SCOPED_TRACE(value);
        fakeos sys;
        EXPECT_EQ(faultof([&] { test::openseam(value, sys); }), test::notaroad("EEPIO_PORT", value));
        EXPECT_EQ(sys.log, lines{}) << "touches no port and looks at nothing";
    }
}

// Each seam's word is tried before a '/' makes a value a ppdev device:
// a value that starts with a word followed by ',' or ':' is that seam's,
// refused by its own form when it is malformed.
TEST(SeamValue, EachWordComesBeforeAPpdevPath) {
    struct row {
        const char* value;
        std::string message;  // "" when it opens
        lines log;
    };
    // Each refusal ends with the form its road accepts, so a new option for a road changes the
    // matching string here.
    const std::string direct = "; accepted: direct";
    const std::string sim =
        "; accepted: "
        "sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,trip=US]["
        ",unstable=CELL]:PATH";
    const std::string gpio = "; accepted: gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:/dev/gpiochipN]";
    const std::string arduino = "; accepted: arduino[,baud=N][:TTY]";
    // Refused values have an empty log: the value is read to its end before any port is touched.
    // Messages begin with the value as given, then a colon, hence "gpio::" for "gpio:". A missing
    // ':' is told differently by sim, whose path is required, and by gpio and arduino, whose path
    // is optional and which complain of the option instead. Values that open go straight to their
    // port, without a look at the parport listing.
    const row rows[] = {
        {"direct", "", {"ioperm 0x378 2 1"}},
        {"direct:/dev/parport0", "direct:/dev/parport0: direct takes nothing after ':'" + direct, {}},
        {"direct,/dev/parport0", "direct,/dev/parport0: unknown option \"/dev/parport0\"" + direct, {}},
        {"direct,fast", "direct,fast: unknown option \"fast\"" + direct, {}},
        {"direct,", "direct,: empty option" + direct, {}},
        {"sim,fast:/tmp/c.bin", "sim,fast:/tmp/c.bin: unknown option \"fast\"" + sim, {}},
        {"sim,open,open:/tmp/c.bin", "sim,open,open:/tmp/c.bin: open given twice" + sim, {}},
        {"sim,/dev/parport0", "sim,/dev/parport0: not a simulated chip" + sim, {}},
        {"gpio,/dev/gpiochip0", "gpio,/dev/gpiochip0: unknown option \"/dev/gpiochip0\"" + gpio, {}},
        {"gpio:", "gpio:: no gpiochip path after ':'" + gpio, {}},
        {"arduino,/dev/ttyACM0", "arduino,/dev/ttyACM0: unknown option \"/dev/ttyACM0\"" + arduino, {}},
        // No word: a path, however it looks.
        {"/dev/parport0", "", {"open /dev/parport0 O_RDWR", "PPCLAIM"}},
        {"sim/c.bin", "", {"open sim/c.bin O_RDWR", "PPCLAIM"}},
        {"direct/x", "", {"open direct/x O_RDWR", "PPCLAIM"}},
        {"gpio/x", "", {"open gpio/x O_RDWR", "PPCLAIM"}},
        {"arduino/x", "", {"open arduino/x O_RDWR", "PPCLAIM"}},
        {"./sim:c.bin", "", {"open ./sim:c.bin O_RDWR", "PPCLAIM"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        fakeos sys;
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) seam = test::openseam(r.value, sys);
        else EXPECT_EQ(faultof([&] { test::openseam(r.value, sys); }), r.message);
        EXPECT_EQ(seam != nullptr, r.message.empty());
        EXPECT_EQ(sys.log, r.log);
    }
}

// The files a value's seam writes come from the same reading of the value
// as its opening, before anything is opened.
TEST(SeamValue, TheFilesOfEachSeam) {
    struct row {
        const char* value;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // The path starts after the first ':' and is taken whole, so "/a,b:c" keeps its comma and its
    // second colon. The chip's file comes before the transcript, although log= stands earlier in
    // the value.
    const row rows[] = {
        {"sim:c.bin", {{"the simulated chip's file", "c.bin"}}},
        {"sim,log=t.txt,open:/a,b:c",
         {{"the simulated chip's file", "/a,b:c"}, {"the simulated chip's transcript", "t.txt"}}},
        {"direct", {}},
        {"gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip1", {}},
        {"/dev/parport0", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        std::vector<std::pair<std::string, std::string>> got;
        // Copied into pairs of strings, which compare with == and which googletest can print when
        // they differ.
        for (const app::filerole& f : app::choiceof(r.value).files) got.emplace_back(f.what, f.path);
        EXPECT_EQ(got, r.files);
    }
}

TEST(SeamValue, SimGoesToTheSimulatedChipEvenWithSlashes) {
    // An absolute path, so the value contains the '/' that would make it a ppdev device if the
    // word were not tried first.
    const std::string path = testing::TempDir() + "/road_test_chip.img";
    // Clears what an earlier run may have left. It is done once, before the loop, so the second
    // value opens the path as the first one left it.
    std::remove(path.c_str());
    for (const std::string& value : {"sim:" + path, "sim,open:" + path}) {
        SCOPED_TRACE(value);
        fakeos sys;
        auto seam = test::openseam(value.c_str(), sys);
        ASSERT_NE(seam, nullptr);
        // The seam is used before the log is checked, so the empty log covers driving the chip and
        // not just opening it.
        test::onetick(*seam, 0x00);
        EXPECT_EQ(sys.log, lines{}) << "the simulated chip makes no port call";
    }
    std::remove(path.c_str());
}

}  // namespace
