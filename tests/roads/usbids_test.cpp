// The USB devices the roads take are written once, in each road's
// descriptor; the udev rule and the AppStream data name the same devices,
// no more and no fewer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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

}  // namespace
