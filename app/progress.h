#pragma once
// The progress line of a whole-chip command on a terminal: what it is
// doing, the cells done of all, the time since it began and the time left.
// It is drawn over itself with a carriage return a few times a second and
// blanked before any other line is written and at the end, so that what
// stays on the screen is what the command writes without it. When standard
// error is no terminal, or the command runs in the background, nothing at
// all is written; both the width and the foreground are asked at every
// draw, since the terminal can be narrowed and the job put in the
// background (Ctrl-Z, bg) while it runs. It reads the clock, never the
// port: the ticks are the same with it and without it.

#include <functional>
#include <string>
#include <string_view>

namespace app {

class progress {
public:
    // Where the line goes, and the clock in seconds.
    using writer = std::function<void(std::string_view text)>;
    using clock = std::function<double()>;

    // The terminal's columns now (0: not known, lines are not cut), and
    // whether the program is in its foreground.
    using columns = std::function<int()>;
    using foreground = std::function<bool()>;

    // On standard error when it is a terminal, drawn while the program is in
    // its foreground, as wide as the terminal allows; otherwise it draws
    // nothing. Ctrl-Z (SIGTSTP) blanks the line before the program stops.
    // unit names a cell ("word").
    explicit progress(const char* unit);
    // Through out, on a terminal width columns wide (0: not cut), always in
    // front.
    progress(const char* unit, writer out, clock now, int width);
    // Through out, on a terminal width() wide, drawn while ahead().
    progress(const char* unit, writer out, clock now, columns width, foreground ahead);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // A phase of the command: what it does ("saving"), and of how many
    // cells. later is the time in seconds the phases after it are expected
    // to take, counted in the time left. The first phase is drawn at once.
    void begin(std::string_view what, int all, double later = 0);
    // done cells of this phase are done; redrawn when the line was last
    // drawn a quarter of a second ago or more.
    void show(int done);
    // Blanks the line, before another line is written; the next show()
    // draws it again. After a stop signal the two columns after it are
    // blanked too, where the terminal echoed ^C or ^\.
    void clear();
    // The seconds since the phase began.
    double phasetime() const;

private:
    void draw(int done, double t);
    // Blanks the line, and as many columns after it, within the row.
    void blank(std::size_t after);
    // Ctrl-Z came: the line is blanked, with the ^Z after it, and the
    // program stops until it is continued.
    void pause();

    const char* unit;
    writer out;
    clock now;
    columns width;
    foreground ahead;
    bool tstp = false;  // SIGTSTP is held for the line's lifetime
    std::string what;
    int all = 0;
    double later = 0;
    bool begun = false;     // a phase has begun
    double start = 0;       // when the first phase began
    double phasestart = 0;  // when this one began
    bool fresh = true;      // nothing drawn since the start or the last clear: the next draw comes at once
    double drawn = 0;       // when the line was last drawn
    std::size_t shown = 0;  // the columns on the screen now, 0: blank
    int drawnat = 0;        // the terminal's width at the last draw
};

// The terminal progress(unit) draws on: standard error's, when it is a
// terminal. A test gives a stand-in of its own (its clock one that counts
// the chip's ticks), or nullptr for standard error's again; Ctrl-Z is
// not held for a stand-in.
struct terminal {
    progress::writer out;
    progress::clock now;
    progress::columns width;
    progress::foreground ahead;
};
void drawon(const terminal* standin);

// "1:05" of 65.3 seconds.
std::string minutes(double seconds);

}  // namespace app
