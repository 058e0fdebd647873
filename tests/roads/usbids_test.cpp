// The USB devices the roads take are written once, in each road's
// descriptor; the udev rule and the AppStream data name the same devices,
// no more and no fewer. The rule tells ModemManager to leave alone the
// Arduino vendors the arduino road looks for, no more and no fewer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "roads/arduino/arduino.h"
#include "roads/roads.h"

namespace {

using ids = std::set<std::pair<unsigned, unsigned>>;

std::string text(const std::string& name) {
    std::ifstream f(std::string(EEPIO_PACKAGING) + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The pairs of four hexadecimal digits that follow each vendor mark and
// the product mark after it.
ids found(const std::string& all, const std::string& vendor, const std::string& product) {
    ids seen;
    for (std::size_t at = all.find(vendor); at != std::string::npos; at = all.find(vendor, at + 1)) {
        const std::size_t v = at + vendor.size();
        const std::size_t p = all.find(product, v);
        if (p == std::string::npos) break;
        seen.insert(
            {std::stoul(all.substr(v, 4), nullptr, 16), std::stoul(all.substr(p + product.size(), 4), nullptr, 16)});
    }
    return seen;
}

ids tabled() {
    ids all;
    for (const roads::road* r : roads::all()) {
        for (const roads::usbid& d : r->ids) all.insert({d.vendor, d.product});
    }
    return all;
}

TEST(UsbIds, TheUdevRuleAndTheMetainfoNameTheDevicesOfTheRoads) {
    const ids roads = tabled();
    ASSERT_FALSE(roads.empty());
    const ids rule = found(text("60-eepio.rules"), "ATTR{idVendor}==\"", "ATTR{idProduct}==\"");
    const ids metainfo = found(text("eepio.metainfo.xml"), "<modalias>usb:v", "p");
    EXPECT_EQ(rule, roads);
    EXPECT_EQ(metainfo, roads);
}

// Each line of the rule that sets ID_MM_DEVICE_IGNORE: its subsystem and
// the vendor it matches.
std::set<std::pair<std::string, unsigned>> ignored(const std::string& all) {
    std::set<std::pair<std::string, unsigned>> seen;
    std::istringstream in(all);
    const std::string subsystem = "SUBSYSTEM==\"", vendor = "ATTRS{idVendor}==\"";
    for (std::string l; std::getline(in, l);) {
        if (l.starts_with("#") || l.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\"") == std::string::npos) continue;
        const std::size_t s = l.find(subsystem), v = l.find(vendor);
        EXPECT_NE(s, std::string::npos) << l;
        EXPECT_NE(v, std::string::npos) << l;
        if (s == std::string::npos || v == std::string::npos) continue;
        const std::size_t from = s + subsystem.size();
        seen.insert({l.substr(from, l.find('"', from) - from), std::stoul(l.substr(v + vendor.size(), 4), nullptr, 16)});
    }
    return seen;
}

TEST(UsbIds, TheUdevRuleKeepsModemManagerOffTheArduinoBoards) {
    std::set<std::pair<std::string, unsigned>> want;
    for (const std::uint16_t v : roads::arduino::vendors) {
        want.insert({"usb", v});  // the board's USB device
        want.insert({"tty", v});  // and its serial port
    }
    EXPECT_EQ(ignored(text("60-eepio.rules")), want);
}

}  // namespace
