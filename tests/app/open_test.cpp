// The seams to a real port and the choice among them, on a machine that
// tests stand in for: every system call is answered by a fake and logged,
// so no test touches a real port.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/open.h"
#include "bus/wire.h"
#include "roads/common/os.h"
#include "roads/direct/direct.h"
#include "roads/ppdev/ppdev.h"
#include "tests/support/fakeos.h"
#include "tests/support/wave.h"

namespace {

using test::fakeos;
using test::faultof;
using test::hexbyte;
using test::lines;

const std::string lpadvice = " (join group lp and log in again)";
const std::string ppdevadvice = " (modprobe ppdev?)";
const std::string nobase = " (no port behind this device: modprobe parport_pc?)";
const std::string notroot =
    "direct port instructions: operation not permitted (run as root, or with "
    "CAP_SYS_RAWIO; a locked-down kernel refuses even root: use ppdev)";
const std::string noioperm =
    "direct port instructions: this kernel has no ioperm (built without "
    "CONFIG_X86_IOPL_IOPERM: use ppdev)";

// ---------------------------------------------------------------------------
// Opening and claiming a named ppdev device.

TEST(SeamPpdev, OpensAndClaimsOrSaysWhy) {
    struct row {
        const char* name;
        const char* value;
        int openerr;
        unsigned long request;  // an ioctl that fails, with err
        int err;
        bool lp;
        std::string message;  // empty: the seam opens
        lines log;
    };
    const lines claims = {"open /dev/parport0 O_RDWR", "PPCLAIM"};
    const std::vector<row> rows = {
        {"plain claim", "/dev/parport0", 0, 0, 0, false, "", claims},
        {"lp registered", "/dev/parport0", 0, 0, 0, true, "", claims},
        {"PPEXCL refused", "/dev/parport0", 0, PPEXCL, ENXIO, true, "", claims},
        {"a PCIe card, named", "/dev/parport1", 0, 0, 0, false, "", {"open /dev/parport1 O_RDWR", "PPCLAIM"}},
        {"not in group lp",
         "/dev/parport0",
         EACCES,
         0,
         0,
         false,
         "/dev/parport0: cannot open: permission denied" + lpadvice,
         {"open /dev/parport0 O_RDWR"}},
        {"no device node",
         "/dev/parport0",
         ENOENT,
         0,
         0,
         false,
         "/dev/parport0: cannot open: no such file or directory" + ppdevadvice,
         {"open /dev/parport0 O_RDWR"}},
        {"a file that is no device node",
         "/srv/chip.bin",
         EACCES,
         0,
         0,
         false,
         "/srv/chip.bin: cannot open: permission denied",
         {"open /srv/chip.bin O_RDWR"}},
        {"no ppdev driver",
         "/dev/parport0",
         ENXIO,
         0,
         0,
         false,
         "/dev/parport0: cannot open: no such device or address" + ppdevadvice,
         {"open /dev/parport0 O_RDWR"}},
        {"no port behind the node",
         "/dev/parport3",
         0,
         PPCLAIM,
         ENXIO,
         false,
         "/dev/parport3: cannot claim the port: no such device or address" + nobase,
         {"open /dev/parport3 O_RDWR", "PPCLAIM", "close"}},
        {"not a ppdev device",
         "./chip.bin",
         0,
         PPCLAIM,
         ENOTTY,
         false,
         "./chip.bin: cannot claim the port: inappropriate ioctl for device (not a ppdev device)",
         {"open ./chip.bin O_RDWR", "PPCLAIM", "close"}},
        {"claim interrupted",
         "/dev/parport0",
         0,
         PPCLAIM,
         EINTR,
         false,
         "/dev/parport0: cannot claim the port: interrupted system call",
         {"open /dev/parport0 O_RDWR", "PPCLAIM", "close"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeos sys;
        // A named device is used whatever /proc says about its base.
        sys.parports = {"parport0", "parport1"};
        sys.baseaddr = {{"parport0", "888\t1912\n"}, {"parport1", "53264\t0\n"}};
        sys.lp = r.lp;
        if (r.openerr) sys.openerr[r.value] = r.openerr;
        if (r.request) sys.ioctlerr[r.request] = r.err;
        std::unique_ptr<bus::seam> seam;
        if (r.message.empty()) seam = app::openseam(r.value, sys);
        else EXPECT_EQ(faultof([&] { app::openseam(r.value, sys); }), r.message);
        EXPECT_EQ(seam != nullptr, r.message.empty());
        EXPECT_EQ(sys.log, r.log);
    }
}

// ---------------------------------------------------------------------------
// The ticks through ppdev: one PPWDATA and one PPRSTATUS each, nothing else.

TEST(SeamPpdev, EachTickIsOnePpwdataAndOnePprstatus) {
    fakeos sys;
    auto seam = app::openseam("/dev/parport0", sys);
    sys.log.clear();
    EXPECT_EQ(seam->dopin(), "DB-25 pin 12") << "the hints name the connector's pin of DO";

    bus::op o{*seam};
    bus::idlerun(o);
    bus::selectrun(o);
    bus::sendbit(o, true);
    bus::sendbit(o, false);
    bus::readbit(o);
    bus::carry(o);

    // The same 78 ticks worked out by hand: SK high on the last three ticks
    // of each six, CS on from tick 30, DI on for the first bit slot only.
    lines want;
    for (int t = 0; t < 78; ++t) {
        unsigned w = (t % 6 >= 3) ? 0x02 : 0x00;
        if (t >= 30) w |= 0x01;
        if (t >= 60 && t < 66) w |= 0x04;
        want.push_back("PPWDATA " + hexbyte(w));
        want.push_back("PPRSTATUS");
    }
    EXPECT_EQ(o.basetick, 78);
    EXPECT_EQ(sys.log, want);

    // The status byte comes through as read, whole.
    for (int n = 78; n < 81; ++n) EXPECT_EQ(int(test::onetick(*seam, 0)), int(fakeos::status(n)));

    sys.log.clear();
    seam->finish();
    EXPECT_EQ(sys.log, (lines{"PPRELEASE", "close"}));
    seam.reset();
    EXPECT_EQ(sys.log, (lines{"PPRELEASE", "close"})) << "the destructor calls nothing more";
}

TEST(SeamPpdev, FailedAccessEndsTheSeam) {
    struct row {
        unsigned long request;
        int after;  // accesses of that kind that succeed first
        int err;
        std::string message;
    };
    const std::vector<row> rows = {
        {PPWDATA, 0, EIO, "/dev/parport0: cannot write the data register: input/output error"},
        {PPWDATA, 40, ENODEV, "/dev/parport0: cannot write the data register: no such device"},
        {PPRSTATUS, 17, ENODEV, "/dev/parport0: cannot read the status register: no such device"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message + " after " + std::to_string(r.after));
        fakeos sys;
        sys.failreq = r.request;
        sys.failafter = r.after;
        sys.failerr = r.err;
        auto seam = app::openseam("/dev/parport0", sys);
        bus::op o{*seam};
        std::string message = faultof([&] {
            for (int t = 0; t < 100; ++t) bus::tick(o, true, false);
        });
        EXPECT_EQ(message, r.message);
        // The failing call is the last one made.
        const std::size_t calls = 2 + 2 * r.after + (r.request == PPWDATA ? 1 : 2);
        EXPECT_EQ(sys.log.size(), calls);

        // Nothing more reaches the device; each access says the same.
        EXPECT_EQ(faultof([&] { test::onetick(*seam, 0x01); }), r.message);
        EXPECT_EQ(faultof([&] { test::onetick(*seam, 0x00); }), r.message);
        EXPECT_EQ(sys.log.size(), calls);

        // The end of the command still gives the port back, and reports
        // the failure that ended the seam.
        EXPECT_EQ(faultof([&] { seam->finish(); }), r.message);
        EXPECT_EQ(lines(sys.log.end() - 2, sys.log.end()), (lines{"PPRELEASE", "close"}));
        seam.reset();
        EXPECT_EQ(sys.log.size(), calls + 2);
    }
}

TEST(SeamPpdev, FinishReportsReleaseAndCloseFailures) {
    struct row {
        int releaseerr;
        int closeerr;
        std::string message;
    };
    const std::vector<row> rows = {
        {ENODEV, 0, "/dev/parport0: cannot release the port: no such device"},
        {0, EIO, "/dev/parport0: cannot close: input/output error"},
        {ENODEV, EIO, "/dev/parport0: cannot release the port: no such device"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        fakeos sys;
        auto seam = app::openseam("/dev/parport0", sys);
        if (r.releaseerr) sys.ioctlerr[PPRELEASE] = r.releaseerr;
        sys.closeerr = r.closeerr;
        sys.log.clear();
        EXPECT_EQ(faultof([&] { seam->finish(); }), r.message);
        EXPECT_EQ(sys.log, (lines{"PPRELEASE", "close"})) << "closed even when release fails";
        seam.reset();
        EXPECT_EQ(sys.log.size(), 2u);
    }
}

TEST(SeamPpdev, DestructorReleasesAndCloses) {
    fakeos sys;
    {
        auto seam = app::openseam("/dev/parport0", sys);
        test::onetick(*seam, 0x01);
        sys.log.clear();
        sys.ioctlerr[PPRELEASE] = ENODEV;  // a device gone away: still no throw
    }
    EXPECT_EQ(sys.log, (lines{"PPRELEASE", "close"}));
}

// ---------------------------------------------------------------------------
// Direct port instructions.

TEST(SeamDirect, PortInstructionsOnlyAfterIoperm) {
    fakeos sys;
    auto seam = app::openseam("direct", sys);
    EXPECT_EQ(sys.log, (lines{"ioperm 0x378 2 1"}));
    sys.log.clear();

    bus::op o{*seam};
    lines want;
    for (int t = 0; t < 12; ++t) {
        EXPECT_EQ(int(bus::tick(o, true, true)), int(fakeos::status(t)));
        want.push_back("outb " + hexbyte((t % 6 >= 3 ? 0x02 : 0x00) | 0x05) + " 0x378");
        want.push_back("inb 0x379");
    }
    EXPECT_EQ(sys.log, want) << "no system call per tick";
    sys.log.clear();
    seam->finish();
    seam.reset();
    EXPECT_EQ(sys.log, lines{});
}

TEST(SeamDirect, RefusalsSayWhatToDo) {
    const std::vector<std::pair<int, std::string>> rows = {
        {EPERM, notroot},
        {ENOSYS, noioperm},
        {EINVAL, "direct port instructions: invalid argument"},
    };
    for (const auto& [err, message] : rows) {
        SCOPED_TRACE(message);
        fakeos sys;
        sys.iopermerr = err;
        EXPECT_EQ(faultof([&] { app::openseam("direct", sys); }), message);
        EXPECT_EQ(sys.log, (lines{"ioperm 0x378 2 1"}));
    }
}

// ---------------------------------------------------------------------------
// EEPIO_PORT unset or empty: the ppdev device at 0x378, else direct.

TEST(SeamAuto, FindsThePortAt0x378OrFallsBack) {
    struct row {
        const char* name;
        lines parports;
        std::map<std::string, std::string> baseaddr;
        std::map<std::string, int> openerr;
        int claimerr;
        int iopermerr;
        std::string message;  // empty: a seam opens
        lines log;
    };
    const std::string names = "names /proc/sys/dev/parport";
    auto base = [](const char* p) { return "read /proc/sys/dev/parport/" + std::string(p) + "/base-addr"; };
    const std::string isa = "888\t1912\n";      // 0x378, ECP at 0x778
    const std::string pcie = "53264\t53256\n";  // 0xd010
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
        for (const char* value : {static_cast<const char*>(nullptr), ""}) {
            SCOPED_TRACE(std::string(r.name) + (value ? ", empty" : ", unset"));
            fakeos sys;
            sys.parports = r.parports;
            sys.baseaddr = r.baseaddr;
            sys.openerr = r.openerr;
            if (r.claimerr) sys.ioctlerr[PPCLAIM] = r.claimerr;
            sys.iopermerr = r.iopermerr;
            std::unique_ptr<bus::seam> seam;
            if (r.message.empty()) seam = app::openseam(value, sys);
            else EXPECT_EQ(faultof([&] { app::openseam(value, sys); }), r.message);
            EXPECT_EQ(seam != nullptr, r.message.empty());
            EXPECT_EQ(sys.log, r.log);
        }
    }
}

// ---------------------------------------------------------------------------
// Values that name no seam.

TEST(SeamValue, AnythingElseIsNotASeam) {
    for (const char* value : {"foo", "sim", "simulator:x", "Direct", "direct ", "parport0", "0x378"}) {
        SCOPED_TRACE(value);
        fakeos sys;
        EXPECT_EQ(faultof([&] { app::openseam(value, sys); }),
                  "EEPIO_PORT=" + std::string(value) +
                      ": not a road (use sim:PATH, direct, gpio, ch341a, ftdi, arduino, or a ppdev device such as"
                      " /dev/parport0)");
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
    const std::string direct = "; accepted: direct";
    const std::string sim =
        "; accepted: "
        "sim[,busy=TICKS][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,unstable=CELL]:PATH";
    const std::string gpio = "; accepted: gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:/dev/gpiochipN]";
    const std::string arduino = "; accepted: arduino[,baud=N][:TTY]";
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
        if (r.message.empty()) seam = app::openseam(r.value, sys);
        else EXPECT_EQ(faultof([&] { app::openseam(r.value, sys); }), r.message);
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
        for (const app::filerole& f : app::choose(r.value).files) got.emplace_back(f.what, f.path);
        EXPECT_EQ(got, r.files);
    }
}

TEST(SeamValue, SimGoesToTheSimulatedChipEvenWithSlashes) {
    const std::string path = testing::TempDir() + "/road_test_chip.img";
    std::remove(path.c_str());
    for (const std::string& value : {"sim:" + path, "sim,open:" + path}) {
        SCOPED_TRACE(value);
        fakeos sys;
        auto seam = app::openseam(value.c_str(), sys);
        ASSERT_NE(seam, nullptr);
        test::onetick(*seam, 0x00);
        EXPECT_EQ(sys.log, lines{}) << "the simulated chip makes no port call";
    }
    std::remove(path.c_str());
}

}  // namespace
