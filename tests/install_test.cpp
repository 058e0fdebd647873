// What one who builds eepio from its tree meets besides the program: the
// install.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string source = std::string(EEPIO_TESTS) + "/..";

// An install to a prefix of one's own writes nothing outside it: the
// udev rule goes under the prefix too. DESTDIR catches what would have
// gone elsewhere, so that the test writes nothing outside its folder.
TEST(Install, APrefixTakesEveryFileTheUdevRuleToo) {
    test::tempdir dir;
    const std::string stage = dir.path("stage"), prefix = "/opt/eepio";
    test::result r = test::shell("DESTDIR=" + stage + " " + EEPIO_CMAKE + " --install " + EEPIO_BUILD +
                                 " --prefix " + prefix + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> outside;
    for (const auto& f : std::filesystem::recursive_directory_iterator(stage)) {
        const std::string p = f.path().string().substr(stage.size());
        if (!f.is_directory() && !p.starts_with(prefix + "/")) outside.push_back(p);
    }
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_TRUE(test::exists(stage + prefix + "/lib/udev/rules.d/60-eepio.rules"));
}

}  // namespace
