#include "app/progress.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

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

int columns() {
    struct winsize w {};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 ? w.ws_col : 0;
}

}  // namespace

std::string minutes(double seconds) {
    const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char b[32];
    std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

progress::progress(const char* u) : unit(u), width(0) {
    // A command started in the background (eepio l img.bin &) leaves the
    // terminal's line to the job in front of it. A terminal that is not the
    // program's own (2>/dev/pts/3) tells no foreground, and gets the line.
    if (::isatty(STDERR_FILENO) != 1) return;
    if (const pid_t front = ::tcgetpgrp(STDERR_FILENO); front >= 0 && front != ::getpgrp()) return;
    out = toterminal;
    now = steady;
    width = columns();
}

progress::progress(const char* u, writer o, clock c, int w) : unit(u), out(std::move(o)), now(std::move(c)), width(w) {}

progress::~progress() { clear(); }

void progress::begin(std::string_view w, int n, double l) {
    if (!out) return;
    const double t = now();
    if (drawn < 0 && what.empty()) start = t;
    what = w;
    all = n;
    later = l;
    phasestart = t;
    if (drawn < 0 || t - drawn >= interval) draw(0, t);
}

void progress::show(int done) {
    if (!out) return;
    const double t = now();
    if (drawn < 0 || t - drawn >= interval) draw(done, t);
}

void progress::clear() {
    if (!out || shown == 0) return;
    std::string text(1, '\r');
    text.append(shown, ' ').append(1, '\r');
    out(text);
    shown = 0;
    drawn = -1;
}

double progress::phasetime() const { return out ? now() - phasestart : 0; }

void progress::draw(int done, double t) {
    std::string line = what + ": " + std::to_string(done) + " of " + std::to_string(all) + " " + unit + "s, " +
                       minutes(t - start) + " elapsed";
    if (done > 0) {
        const double per = (t - phasestart) / done;
        line += ", about " + minutes(per * (all - done) + later) + " left";
    }
    if (width > 1 && line.size() > static_cast<std::size_t>(width - 1)) line.resize(static_cast<std::size_t>(width - 1));
    // Blanks what the last line had beyond this one.
    const std::size_t pad = shown > line.size() ? shown - line.size() : 0;
    std::string text(1, '\r');
    text.append(line).append(pad, ' ');
    if (pad) text.append(1, '\r').append(line);
    out(text);
    shown = line.size();
    drawn = t;
}

}  // namespace app
