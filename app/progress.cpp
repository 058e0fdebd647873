#include "app/progress.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

#include "app/signals.h"
#include "app/stop.h"

namespace app {
namespace {

// Redrawn at most four times a second: often enough to see it move, rarely
// enough to cost nothing beside the port.
constexpr double interval = 0.25;

double steady() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The line goes straight to the descriptor, never through stdio, so that a
// terminal that fails it leaves the error state of standard error, which
// decides the exit status, to the command's own lines.
void toterminal(std::string_view text) {
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

int terminalwidth() {
    struct winsize w {};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 ? w.ws_col : 0;
}

// A job in the background leaves the terminal's line to the one in front
// of it. A terminal that is not the program's own (2>/dev/pts/3) tells no
// foreground, and gets the line.
bool infront() {
    const pid_t front = ::tcgetpgrp(STDERR_FILENO);
    return front < 0 || front == ::getpgrp();
}

// The columns a line may take: short of the last one, where the cursor
// would wrap to a row a carriage return cannot reach, by the two columns
// where a terminal echoes ^C or ^Z after it.
constexpr int echo = 2;
std::size_t room(int cols) {
    if (cols <= 0) return std::string::npos;
    return cols > 1 + echo ? static_cast<std::size_t>(cols - 1 - echo) : 0;
}
// The columns that can be written without wrapping.
std::size_t fits(int cols) { return cols > 0 ? static_cast<std::size_t>(cols - 1) : std::string::npos; }

// The columns that n columns of the line drawn when the terminal was
// drawnat wide may cover now that it is cols wide: as many, within the row,
// at the same width, or where the width is not known. Narrowed or widened
// since, the whole row to its last column: a terminal that cuts its rows
// leaves what the old line had in the new last column, and one that
// reflows them may have joined the rows a longer line wrapped to. Written
// up to the last column, the cursor waits there for the next character to
// wrap, and the carriage return that follows takes it back instead.
std::size_t covered(std::size_t n, int drawnat, int cols) {
    if (cols <= 0) return n;
    return cols == drawnat ? std::min(n, fits(cols)) : static_cast<std::size_t>(cols);
}

const terminal* standin = nullptr;  // drawon()

}  // namespace

std::string minutes(double seconds) {
    const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char b[32];
    std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

void drawon(const terminal* t) { standin = t; }

progress::progress(const char* u) : unit(u) {
    if (standin) {
        out = standin->out;
        now = standin->now;
        width = standin->width;
        ahead = standin->ahead;
        return;
    }
    if (::isatty(STDERR_FILENO) != 1) return;
    out = toterminal;
    now = steady;
    width = terminalwidth;
    ahead = infront;
    tstp = holdtstp();
}

progress::progress(const char* u, writer o, clock c, int w)
    : progress(
          u, std::move(o), std::move(c), [w] { return w; }, [] { return true; }) {}

progress::progress(const char* u, writer o, clock c, columns w, foreground a)
    : unit(u), out(std::move(o)), now(std::move(c)), width(std::move(w)), ahead(std::move(a)) {}

progress::~progress() {
    clear();
    if (!tstp) return;
    // A Ctrl-Z after the last draw still stops the program, once the line
    // is gone.
    const bool pending = tstpnoted();
    releasetstp();
    if (pending) std::raise(SIGTSTP);
}

void progress::begin(std::string_view w, int n, double l) {
    if (!out) return;
    if (tstp && tstpnoted()) pause();
    const double t = now();
    if (!begun) start = t;
    begun = true;
    what = w;
    all = n;
    later = l;
    phasestart = t;
    if (fresh || t - drawn >= interval) draw(0, t);
}

void progress::show(int done) {
    if (!out) return;
    if (tstp && tstpnoted()) pause();
    const double t = now();
    if (fresh || t - drawn >= interval) draw(done, t);
}

void progress::clear() {
    if (!out) return;
    blank(app::stopsignal ? echo : 0);
}

void progress::pause() {
    blank(echo);
    stopnow();
}

void progress::blank(std::size_t after) {
    fresh = true;
    if (shown == 0) return;
    const std::size_t n = shown + after;
    shown = 0;
    // In the background the shell in front owns the row.
    if (!ahead()) return;
    const int cols = width();
    std::string text(1, '\r');
    text.append(covered(n, drawnat, cols), ' ').append(1, '\r');
    out(text);
}

double progress::phasetime() const { return out ? now() - phasestart : 0; }

void progress::draw(int done, double t) {
    drawn = t;
    fresh = false;
    if (!ahead()) return;
    const int cols = width();
    std::string line = what + ": " + std::to_string(done) + " of " + std::to_string(all) + " " + unit + "s, " +
                       minutes(t - start) + " elapsed";
    if (done > 0) {
        const double per = (t - phasestart) / done;
        line += ", about " + minutes(per * (all - done) + later) + " left";
    }
    if (line.size() > room(cols)) line.resize(room(cols));
    // Blanks what the last line had beyond this one, as far as it may
    // reach on the row as it is now.
    const std::size_t old = shown == 0 ? 0 : covered(shown, drawnat, cols);
    const std::size_t pad = old > line.size() ? old - line.size() : 0;
    shown = line.size();
    drawnat = cols;
    if (line.empty() && pad == 0) return;
    std::string text(1, '\r');
    text.append(line).append(pad, ' ');
    if (pad) text.append(1, '\r').append(line);
    out(text);
}

}  // namespace app
