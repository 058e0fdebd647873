// The progress line on a stand-in terminal and clock: drawn at once, then
// at most four times a second, blanked before other lines and at the end,
// and nothing at all where standard error is no terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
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
        // Narrowed: the blanks after the shorter line reach the new last
        // column, where a terminal that cuts its rows keeps what the old
        // line had, and stop there: the carriage return after them comes
        // before the cursor wraps.
        drawn.clear();
        width = 20;
        t = 1;
        bar.show(1);
        EXPECT_EQ(drawn, std::vector<std::string>{"\rsaving: 1 of 256    \rsaving: 1 of 256 "});
        drawn.clear();
        width = 3;
        t += 1;
        bar.show(2);
        EXPECT_EQ(drawn, std::vector<std::string>{"\r   \r"}) << "the old line blanked as far as the row goes";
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
        EXPECT_EQ(drawn, std::vector<std::string>{blank(100)});
    }
}

// A terminal that stops telling its width (0 columns after 80) gets the
// line whole, and the blanks of the last line as it was drawn.
TEST(Progress, ATerminalThatStopsTellingItsWidthGetsTheWholeLine) {
    std::vector<std::string> drawn;
    double t = 0;
    int width = 80;
    app::progress bar(
        "word", [&](std::string_view s) { drawn.emplace_back(s); }, [&] { return t; }, [&] { return width; },
        [] { return true; });
    bar.begin("saving", 256);
    drawn.clear();
    width = 0;
    t = 1;
    bar.begin("writing", 4);
    const std::string line = "\rwriting: 0 of 4 words, 0:01 elapsed";
    EXPECT_EQ(drawn, std::vector<std::string>{line + " " + line});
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

// A child process in a process group of its own, as a job is, so that
// SIGTSTP stops it, with standard error on a pseudo-terminal cols columns
// wide that is not its controlling terminal (2>/dev/pts/N from another
// one), drawing on it through progress(unit) as eepio does. body runs
// there, and tells how far it came by marks (a letter each) on a pipe.
class job {
public:
    job(unsigned short cols, const std::function<void(const std::function<void(char)>& mark)>& body) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = cols;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0 || ::pipe(marks) != 0)
            throw std::runtime_error("pty");
        struct termios raw {};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(slave, 2);
            ::close(marks[0]);
            const int to = marks[1];
            body([to](char c) { (void)!::write(to, &c, 1); });
            ::_exit(0);
        }
        ::close(slave);
        ::close(marks[1]);
    }
    ~job() {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(master);
        ::close(marks[0]);
    }
    // Waits until the child stops (true) or ends (false, with its status).
    bool stopped(int& status) {
        int st = 0;
        ::waitpid(pid, &st, WUNTRACED);
        ended = !WIFSTOPPED(st);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return !ended;
    }
    void resume() { ::kill(pid, SIGCONT); }
    // What came so far on the terminal and on the pipe.
    std::string screen() { return drain(master); }
    std::string marked() { return drain(marks[0]); }

private:
    static std::string drain(int fd) {
        std::string got;
        char b[4096];
        struct pollfd p {
            fd, POLLIN, 0
        };
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) break;
            got.append(b, static_cast<std::size_t>(n));
        }
        return got;
    }
    int master = -1, slave = -1, marks[2] = {-1, -1};
    pid_t pid = -1;
    bool ended = false;
};

const std::string first = "\rsaving: 0 of 256 words, 0:00 elapsed";

// Ctrl-Z in the middle of a phase stops the program at the next cell, not
// when the phase or the command ends, whether or not the line is due to be
// drawn; the line is blanked first, and drawn on a terminal that is not the
// program's own. After SIGCONT it goes on.
TEST(ProgressJob, CtrlZInAPhaseStopsAtTheNextCell) {
    job j(80, [](const std::function<void(char)>& mark) {
        app::progress bar("word");
        bar.begin("saving", 256);
        std::raise(SIGTSTP);  // as the terminal sends it
        mark('a');
        bar.show(1);  // within the quarter second: not drawn again
        mark('b');
        bar.show(2);
        mark('c');
    });
    int status = 0;
    ASSERT_TRUE(j.stopped(status));
    EXPECT_EQ(j.marked(), "a") << "stopped at the first cell after Ctrl-Z";
    EXPECT_EQ(j.screen(), first + blank(first.size() - 1 + 2)) << "the line and the ^Z after it blanked";
    j.resume();
    ASSERT_FALSE(j.stopped(status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(j.marked(), "bc");
}

// Ctrl-Z after the last cell of the last phase, where no show() looks at it
// any more, still stops the program as the line goes.
TEST(ProgressJob, CtrlZAfterTheLastCellStopsAtTheEnd) {
    job j(80, [](const std::function<void(char)>& mark) {
        {
            app::progress bar("word");
            bar.begin("saving", 256);
            bar.show(256);
            std::raise(SIGTSTP);
            mark('a');
        }
        mark('b');
    });
    int status = 0;
    ASSERT_TRUE(j.stopped(status)) << "a Ctrl-Z after the last draw is not lost";
    EXPECT_EQ(j.marked(), "a");
    EXPECT_EQ(j.screen(), first + blank(first.size() - 1));
    j.resume();
    ASSERT_FALSE(j.stopped(status));
    EXPECT_EQ(j.marked(), "b");
}

// A terminal that reports 0 columns (a serial line never set up) gets the
// whole line, uncut.
TEST(ProgressJob, ATerminalOfNoColumnsGetsTheWholeLine) {
    job j(0, [](const std::function<void(char)>&) {
        app::progress bar("word");
        bar.begin("saving", 256);
    });
    int status = 0;
    ASSERT_FALSE(j.stopped(status));
    EXPECT_EQ(j.screen(), first + blank(first.size() - 1));
}

}  // namespace
