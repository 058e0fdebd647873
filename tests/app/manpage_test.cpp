// The manual page renders without a single groff warning (groff-base is
// installed by CI), so that man shows what was written.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/program.h"

namespace {

TEST(ManPage, RendersWithoutWarnings) {
    // -t for its tables, -ww for every warning, -z to keep only the warnings.
    test::result r = test::shell(std::string("groff -t -man -Tutf8 -ww -z '") + EEPIO_MANPAGE + "' 2>&1");
    ASSERT_NE(r.status, 127) << "groff (Debian package groff-base) must be installed";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// The wiring tables are copied onto paper and into mails: on an 80-column
// terminal they stay within 72 columns.
TEST(ManPage, WiringFitsIn72Columns) {
    test::result r =
        test::shell(std::string("MANWIDTH=80 groff -t -man -Tascii -P-cbou -rLL=78n '") + EEPIO_MANPAGE + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    struct table {
        const char* heading;  // a word of its first line
        int rows;             // the heading and a row per pin
    };
    for (const table& t : {table{"DB-25 pin", 6}, table{"header pin", 7}, table{"CH341A pin", 5},
                           table{"FT232R pin", 5}, table{"ATmega328P", 7}}) {
        SCOPED_TRACE(t.heading);
        std::istringstream page(r.out);
        std::string line;
        bool inside = false, table = false;
        int rows = 0;
        while (std::getline(page, line)) {
            if (!line.empty() && line[0] != ' ') {
                inside = line == "WIRING";
                continue;
            }
            if (inside && !table && line.find(t.heading) != std::string::npos) table = true;
            if (!table) continue;
            // groff may space a table's first row from its heading where a
            // page would end.
            if (line.empty() && rows == 1) continue;
            if (line.empty()) break;  // the end of the table
            ++rows;
            EXPECT_LE(line.size(), 72u) << line;
        }
        EXPECT_EQ(rows, t.rows) << "the table: a heading and a row per pin\n" << r.out;
    }
}

}  // namespace
