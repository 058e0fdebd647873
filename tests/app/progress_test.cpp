// The progress line on a stand-in terminal and clock: drawn at once, then
// at most four times a second, blanked before other lines and at the end,
// and nothing at all where standard error is no terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress.h"

namespace {

// A carriage return, n blanks, a carriage return: a line of n blanked.
std::string blank(std::size_t n) {
    std::string b(1, '\r');
    return b.append(n, ' ').append(1, '\r');
}

TEST(Progress, DrawnAFewTimesASecondAndBlankedAtTheEnd) {
    std::vector<std::string> drawn;
    double t = 100;
    {
        app::progress bar("word", [&](std::string_view s) { drawn.emplace_back(s); }, [&] { return t; }, 80);
        bar.begin("saving", 256);
        struct step {
            double at;
            int done;
            const char* line;  // what is drawn, nullptr for nothing
        };
        const step steps[] = {
            {100.1, 10, nullptr},  // too soon after the first
            {100.2, 20, nullptr},
            {100.25, 25, "\rsaving: 25 of 256 words, 0:00 elapsed, about 0:02 left"},
            {100.3, 30, nullptr},
            {164.0, 128, "\rsaving: 128 of 256 words, 1:04 elapsed, about 1:04 left"},
            {164.1, 129, nullptr},
        };
        ASSERT_EQ(drawn, std::vector<std::string>{"\rsaving: 0 of 256 words, 0:00 elapsed"});
        for (const step& s : steps) {
            drawn.clear();
            t = s.at;
            bar.show(s.done);
            EXPECT_EQ(drawn, s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{}) << s.at;
        }
        // Blanked before another line; drawn again at once afterwards.
        drawn.clear();
        bar.clear();
        bar.clear();
        EXPECT_EQ(drawn, std::vector<std::string>{blank(55)});
        drawn.clear();
        t = 164.2;
        bar.show(130);
        EXPECT_EQ(drawn, std::vector<std::string>{"\rsaving: 130 of 256 words, 1:04 elapsed, about 1:02 left"});
        // A later phase counts its own rate, and the time given for what
        // follows it; a shorter line blanks the rest of the longer one.
        drawn.clear();
        t = 170;
        bar.begin("writing", 4, 30);
        const std::string shorter = "\rwriting: 0 of 4 words, 1:10 elapsed";
        EXPECT_EQ(drawn, std::vector<std::string>{std::string(shorter).append(20, ' ').append(shorter)});
        drawn.clear();
        t = 180;
        bar.show(1);
        EXPECT_EQ(drawn, std::vector<std::string>{"\rwriting: 1 of 4 words, 1:20 elapsed, about 1:00 left"});
        drawn.clear();
    }
    EXPECT_EQ(drawn, std::vector<std::string>{blank(52)}) << "blanked at the end";
}

// A terminal narrower than the line gets it cut, so that it never wraps
// onto a second row, which a carriage return could not blank.
TEST(Progress, CutToTheTerminal) {
    std::vector<std::string> drawn;
    app::progress bar("byte", [&](std::string_view s) { drawn.emplace_back(s); }, [] { return 0.0; }, 20);
    bar.begin("verifying", 2048);
    EXPECT_EQ(drawn, std::vector<std::string>{"\rverifying: 0 of 204"});
}

TEST(Progress, NothingWhereStandardErrorIsNoTerminal) {
    EXPECT_EQ(app::minutes(0), "0:00");
    EXPECT_EQ(app::minutes(59.6), "1:00");
    EXPECT_EQ(app::minutes(3725), "62:05");
    testing::internal::CaptureStderr();  // a file, no terminal
    {
        app::progress bar("word");
        bar.begin("saving", 256);
        bar.show(100);
        bar.clear();
        EXPECT_EQ(bar.phasetime(), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
