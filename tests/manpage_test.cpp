// The manual page renders without a single groff warning (groff-base is
// installed by CI), so that man shows what was written.

#include <gtest/gtest.h>

#include "run.h"

namespace {

TEST(ManPage, RendersWithoutWarnings) {
    // -t for its tables, -ww for every warning, -z to keep only the warnings.
    test::result r = test::shell(std::string("groff -t -man -Tutf8 -ww -z '") + EEPIO_MANPAGE + "' 2>&1");
    ASSERT_NE(r.status, 127) << "groff (Debian package groff-base) must be installed";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

}  // namespace
