// The direct road, its port instructions stood in for.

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

// Compared as a whole with what openseam throws for EPERM, so a change of wording on the road has
// to be made here too.
const std::string notroot =
    "direct port instructions: operation not permitted (run as root, or with "
    "CAP_SYS_RAWIO; a locked-down kernel refuses even root: use ppdev)";
const std::string noioperm =
    "direct port instructions: this kernel has no ioperm (built without "
    "CONFIG_X86_IOPL_IOPERM: use ppdev)";

// Opening makes the one ioperm call, for two ports from 0x378, which covers both 0x378 and 0x379.
// The log is cleared after it, so that the later comparison holds the ticks alone.
TEST(SeamDirect, PortInstructionsOnlyAfterIoperm) {
    fakeos sys;
    auto seam = test::openseam("direct", sys);
    EXPECT_EQ(sys.log, (lines{"ioperm 0x378 2 1"}));
    sys.log.clear();

    bus::op o{*seam};
    lines want;
    // Bits 0 and 2 (0x05) stay high while SK, bit 1, is low for three ticks and high for three: t
    // = 2 sends 0x05, t = 3 sends 0x07. Twelve ticks make two SK periods, and each tick returns
    // the status read in that same tick.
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
    // A refused ioperm is tried once, and no outb or inb follows it.
    for (const auto& [err, message] : rows) {
        SCOPED_TRACE(message);
        fakeos sys;
        sys.iopermerr = err;
        EXPECT_EQ(faultof([&] { test::openseam("direct", sys); }), message);
        EXPECT_EQ(sys.log, (lines{"ioperm 0x378 2 1"}));
    }
}

// ---------------------------------------------------------------------------
// EEPIO_PORT unset or empty: the ppdev device at 0x378, else direct.

}  // namespace
