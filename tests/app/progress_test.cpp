// The progress line on a stand-in terminal and clock: drawn at once, then
// at most four times a second, blanked before other lines and at the end,
// and nothing at all where standard error is no terminal.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/stop.h"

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
        app::progress bar(
            "word", [&](std::string_view s) { drawn.emplace_back(s); }, [&] { return t; }, 80);
        bar.begin("saving", 256);
        struct step {
            double at;
            int done;
            const char* line;  // what is drawn, nullptr for nothing
        };
        const step steps[] = {
            {100.1, 10, nullptr},  // too soon after the first
            {100.2, 20, nullptr},  {100.25, 25, "\rsaving: 25 of 256 words, 0:00 elapsed, about 0:02 left"},
            {100.3, 30, nullptr},  {164.0, 128, "\rsaving: 128 of 256 words, 1:04 elapsed, about 1:04 left"},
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
    app::progress bar(
        "byte", [&](std::string_view s) { drawn.emplace_back(s); }, [] { return 0.0; }, 20);
    bar.begin("verifying", 2048);
    EXPECT_EQ(drawn, std::vector<std::string>{"\rverifying: 0 of 2"});
}

// The elapsed time counts from the first phase, across a clear and the
// phases after it; the first phase, and the first draw after a clear, come
// at once whatever the clock reads.
TEST(Progress, ElapsedFromTheFirstPhaseAndDrawnAtOnce) {
    std::vector<std::string> drawn;
    double t = 0;
    app::progress bar(
        "word", [&](std::string_view s) { drawn.emplace_back(s); }, [&] { return t; }, 80);
    bar.begin("reading", 256);
    EXPECT_EQ(drawn, std::vector<std::string>{"\rreading: 0 of 256 words, 0:00 elapsed"});
    t = 0.1;
    bar.show(1);
    EXPECT_EQ(drawn.size(), 1U) << "not again within the quarter second";
    t = 65;
    bar.show(2);
    bar.clear();
    drawn.clear();
    t = 65.1;
    bar.begin("writing", 4);
    EXPECT_EQ(drawn, std::vector<std::string>{"\rwriting: 0 of 4 words, 1:05 elapsed"});
}

// A terminal's width is read at every draw: a line never reaches the last
// column of the terminal as it is now, and leaves room there for the echo
// of Ctrl-C (^C), which a stop blanks with the line. A terminal too narrow
// for any of it gets nothing.
TEST(Progress, AsWideAsTheTerminalIsAtEachDraw) {
    std::vector<std::string> drawn;
    double t = 0;
    int width = 80;
    bool ahead = true;
    {
        app::progress bar(
            "word", [&](std::string_view s) { drawn.emplace_back(s); }, [&] { return t; }, [&] { return width; },
            [&] { return ahead; });
        bar.begin("saving", 256);
        EXPECT_EQ(drawn, std::vector<std::string>{"\rsaving: 0 of 256 words, 0:00 elapsed"});
        // Narrowed: the blanks after the shorter line do not wrap either.
        drawn.clear();
        width = 20;
        t = 1;
        bar.show(1);
        EXPECT_EQ(drawn, std::vector<std::string>{"\rsaving: 1 of 256   \rsaving: 1 of 256 "});
        drawn.clear();
        width = 3;
        t += 1;
        bar.show(2);
        EXPECT_EQ(drawn, std::vector<std::string>{"\r  \r"}) << "the old line blanked as far as it fits";
        drawn.clear();
        width = 1;
        t += 1;
        bar.show(3);
        EXPECT_EQ(drawn, std::vector<std::string>{}) << "a 1-column terminal gets nothing";
        // In the background (Ctrl-Z, then bg) nothing is drawn, nor blanked
        // over what the shell in front writes.
        width = 80;
        ahead = false;
        t += 1;
        bar.show(4);
        bar.clear();
        EXPECT_EQ(drawn, std::vector<std::string>{});
        ahead = true;
        t += 1;
        bar.show(5);
        const std::string line = "\rsaving: 5 of 256 words, 0:05 elapsed, about 4:11 left";
        EXPECT_EQ(drawn, std::vector<std::string>{line});
        drawn.clear();
        app::stopsignal = SIGINT;
        bar.clear();
        app::stopsignal = 0;
        EXPECT_EQ(drawn, std::vector<std::string>{blank(line.size() - 1 + 2)}) << "the line and the ^C after it";
        // Widened since the last draw: a terminal that reflows its rows may
        // have joined the rows the line wrapped to, so the whole row is
        // blanked.
        t += 1;
        bar.show(6);
        drawn.clear();
        width = 100;
        bar.clear();
        EXPECT_EQ(drawn, std::vector<std::string>{blank(99)});
    }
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
