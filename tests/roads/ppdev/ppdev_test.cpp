// The ppdev road on a machine that tests stand in for: every system call is
// answered by a fake and logged, so no test touches a real port.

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
#include "tests/support/roads.h"
#include "tests/support/wave.h"

namespace {

using test::fakeos;
using test::faultof;
using test::hexbyte;
using test::lines;

const std::string lpadvice = " (join group lp and log in again)";
const std::string ppdevadvice = " (modprobe ppdev?)";
const std::string nobase = " (no port behind this device: modprobe parport_pc?)";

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
        if (r.message.empty()) seam = test::openseam(r.value, sys);
        else EXPECT_EQ(faultof([&] { test::openseam(r.value, sys); }), r.message);
        EXPECT_EQ(seam != nullptr, r.message.empty());
        EXPECT_EQ(sys.log, r.log);
    }
}

// ---------------------------------------------------------------------------
// The ticks through ppdev: one PPWDATA and one PPRSTATUS each, nothing else.

TEST(SeamPpdev, EachTickIsOnePpwdataAndOnePprstatus) {
    fakeos sys;
    auto seam = test::openseam("/dev/parport0", sys);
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
        auto seam = test::openseam("/dev/parport0", sys);
        bus::op o{*seam};
        std::string message = faultof([&] {
            for (int t = 0; t < 100; ++t) bus::tick(o, true, false);
        });
        EXPECT_EQ(message, r.message);
        // The failing call is the last one made.
        const auto calls = static_cast<std::size_t>(2 + 2 * r.after + (r.request == PPWDATA ? 1 : 2));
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
        auto seam = test::openseam("/dev/parport0", sys);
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
        auto seam = test::openseam("/dev/parport0", sys);
        test::onetick(*seam, 0x01);
        sys.log.clear();
        sys.ioctlerr[PPRELEASE] = ENODEV;  // a device gone away: still no throw
    }
    EXPECT_EQ(sys.log, (lines{"PPRELEASE", "close"}));
}

// ---------------------------------------------------------------------------
// Direct port instructions.

}  // namespace
