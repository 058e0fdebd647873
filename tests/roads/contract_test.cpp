// What every seam promises, held against every road's factory and the
// trace: a failed access ends the seam (nothing more reaches the device,
// each later access and the end of the command throw the same failure), and
// the device is released by finish() and by the destructor alike, after a
// failure too. A new road is one more rig and one more type in the list.

#include <gtest/gtest.h>

#include <linux/gpio.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "app/open.h"
#include "bus/seam.h"
#include "roads/trace/trace.h"
#include "tests/support/fakeos.h"
#include "tests/support/program.h"
#include "tests/support/roads.h"
#include "tests/support/usb.h"

namespace {

// A road on a device of the kernel, whose fifth call of request fails.
struct osrig {
    test::fakeos os;
    void breakon(unsigned long request, int err) {
        os.failreq = request;
        os.failafter = 5;
        os.failerr = err;
    }
    std::size_t accesses() const { return os.log.size(); }
    bool released() const { return os.held() == 0; }
};

struct ppdevrig : osrig {
    std::unique_ptr<bus::seam> open() { return test::openseam("/dev/parport0", os); }
    void breakticks() { breakon(PPWDATA, EIO); }
    void breakrelease() { os.ioctlerr[PPRELEASE] = ENODEV; }
};

// The trace around the ppdev road.
struct tracerig : ppdevrig {
    test::tempdir dir;
    std::unique_ptr<bus::seam> open() { return roads::trace(ppdevrig::open(), dir.path("t.vcd").c_str()); }
};

// Four lines of an FT232R's CBUS gpiochip.
struct gpiorig : osrig {
    gpiorig() { os.gpiochips = {{"/dev/gpiochip1", {"gpiochip1", "ftdi-cbus", {{}, {}, {}, {}}, 0}}}; }
    std::unique_ptr<bus::seam> open() { return test::openseam("gpio,cs=0,sk=1,di=2,do=3:/dev/gpiochip1", os); }
    void breakticks() { breakon(GPIO_V2_LINE_SET_VALUES_IOCTL, ENODEV); }
    void breakrelease() { os.ioctlerr[GPIO_V2_LINE_SET_VALUES_IOCTL] = ENODEV; }
};

// A bridge pulled out before its next exchange.
template <class B>
struct usbrig {
    test::machine<B> m;
    std::unique_ptr<bus::seam> open() {
        if constexpr (std::is_same_v<B, test::fakech341a>) {
            m.bus = {test::ch341aat(1, 4)};
            return test::openseam("ch341a", m);
        } else {
            m.bus = {test::usbat(1, 5, 0x0403, 0x6001, 0x0600)};
            return test::openseam("ftdi", m);
        }
    }
    void breakticks() { m.unplugafter = m.exchanges; }
    void breakrelease() {
        if constexpr (std::is_same_v<B, test::fakech341a>) m.releaseerr = roads::usbio;
        else m.bitmodeerr = 1;
    }
    std::size_t accesses() const { return m.log.size() + static_cast<std::size_t>(m.trips); }
    bool released() const {
        if constexpr (std::is_same_v<B, test::fakech341a>) return !m.claimed && !m.opened;
        else return !m.opened;
    }
};

template <class R>
struct Contract : testing::Test {};

using rigs = testing::Types<ppdevrig, tracerig, gpiorig, usbrig<test::fakech341a>, usbrig<test::fakeftdi>>;
TYPED_TEST_SUITE(Contract, rigs);

bus::tickrun ticks(std::size_t n) {
    bus::tickrun r;
    std::fill_n(r.extend(n), n, std::uint8_t{0x01});
    for (std::uint32_t t = 0; t < n; ++t) r.mark(t);
    return r;
}

TYPED_TEST(Contract, AFailedAccessEndsTheSeamAndFinishStillReleases) {
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "destructor");
        TypeParam rig;
        auto seam = rig.open();
        rig.breakticks();
        bus::tickrun r = ticks(100);
        const std::string failure = test::faultof([&] { seam->carry(r); });
        EXPECT_NE(failure, "(no fault)");
        EXPECT_LT(r.read, r.size()) << "the run did not come back whole";
        const std::size_t calls = rig.accesses();
        bus::tickrun again = ticks(6);
        EXPECT_EQ(test::faultof([&] { seam->carry(again); }), failure) << "each later access says the same";
        EXPECT_EQ(rig.accesses(), calls) << "nothing more reaches the device";
        if (finish) {
            EXPECT_EQ(test::faultof([&] { seam->finish(); }), failure);
        }
        seam.reset();
        EXPECT_TRUE(rig.released());
    }
}

// Released by the end of the command, by the destructor without it, and no
// harm done by both.
TYPED_TEST(Contract, FinishAndTheDestructorEachRelease) {
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "destructor");
        TypeParam rig;
        auto seam = rig.open();
        bus::tickrun r = ticks(30);
        seam->carry(r);
        EXPECT_FALSE(rig.released());
        if (finish) {
            seam->finish();
            EXPECT_TRUE(rig.released());
        }
        seam.reset();
        EXPECT_TRUE(rig.released());
    }
}

// A release that fails is told, and the device is let go all the same.
TYPED_TEST(Contract, AFailedReleaseIsToldAndTheDeviceLetGo) {
    TypeParam rig;
    auto seam = rig.open();
    bus::tickrun r = ticks(30);
    seam->carry(r);
    rig.breakrelease();
    EXPECT_NE(test::faultof([&] { seam->finish(); }), "(no fault)");
    EXPECT_TRUE(rig.released());
    seam.reset();
    EXPECT_TRUE(rig.released());
}

}  // namespace
