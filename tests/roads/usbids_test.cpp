// The USB devices the roads take are written once, in each road's
// descriptor; the udev rule and the AppStream data name the same devices,
// no more and no fewer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "roads/roads.h"

namespace {

using ids = std::set<std::pair<unsigned, unsigned>>;

std::string text(const std::string& name) {
    std::ifstream f(std::string(EEPIO_PACKAGING) + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ids found(const std::string& all, const std::regex& pattern) {
    ids seen;
    for (std::sregex_iterator it(all.begin(), all.end(), pattern), end; it != end; ++it)
        seen.insert({std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16)});
    return seen;
}

ids tabled() {
    ids all;
    for (const port::road* r : port::roads()) {
        for (const port::usbid& d : r->ids) all.insert({d.vendor, d.product});
    }
    return all;
}

TEST(UsbIds, TheUdevRuleAndTheMetainfoNameTheDevicesOfTheRoads) {
    const ids roads = tabled();
    ASSERT_FALSE(roads.empty());
    const ids rule = found(text("60-eepio.rules"), std::regex(R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})")re"));
    const ids metainfo = found(text("eepio.metainfo.xml"), std::regex(R"re(<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\*</modalias>)re"));
    EXPECT_EQ(rule, roads);
    EXPECT_EQ(metainfo, roads);
}

}  // namespace
