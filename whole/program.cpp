#include "whole/program.h"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "chip/stop.h"

namespace whole {
namespace {

// Runs body with writing enabled, and disables it on every way out on which
// the port still answers: after body, and when a stop ends it. A port that
// has failed takes nothing more. body returns false when a cell's cycle
// did not start or did not end.
template <class F>
void withwriting(bus::seam& seam, const chip::geometry& g, programmed& p, F body) {
    p.enabled = true;  // from the first tick of the EWEN on
    chip::enable(seam, g);
    bool ended = true;
    try {
        ended = body();
    } catch (const bus::fault&) {
        throw;
    } catch (...) {
        chip::disable(seam, g);
        p.enabled = false;
        throw;
    }
    chip::disable(seam, g);
    // A chip whose polls ran out is still busy, and ignores the EWDS too.
    p.enabled = !ended && p.cycle.timedout;
}

}  // namespace

void firstread(bus::seam& seam, programmed& p, const chip::geometry& g, const options& o, const onstep& step) {
    const int reads = o.reads;
    p = programmed{};
    auto tell = [&](phase ph, int done, int all) {
        if (step) step(ph, done, all);
    };
    tell(phase::reading, 0, g.cells * reads);
    p.first = readchips(seam, p.chip, p.unsteady, g, o, [&](int done) { tell(phase::reading, done, g.cells * reads); });
    if (!p.first.answered()) p.how = programmed::end::unanswered;
    else if (!p.unsteady.empty()) p.how = programmed::end::unsteady;
}

void writediffering(bus::seam& seam, const std::vector<std::uint16_t>& want, const std::vector<bool>& writable,
                    programmed& p, const chip::geometry& g, const options& o, const onstep& step) {
    auto tell = [&](phase ph, int done, int all) {
        if (step) step(ph, done, all);
    };
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    std::vector<bool> touched(at(g.cells));
    // The cell's write cycle started: a cell written twice counts once.
    auto wrote = [&](int i) {
        if (!touched[at(i)]) ++p.written;
        touched[at(i)] = true;
    };
    // A cycle that did not start, or ran out of polls, ends it all; a write
    // cycle that started counts even when its polls ran out.
    auto failed = [&](int i, const chip::cyclefound& h, bool erasing) {
        if (h.started && !erasing) wrote(i);
        if (h.ended()) return false;
        p.how = programmed::end::nocycle;
        p.cell = i;
        p.erasing = erasing;
        p.cycle = h;
        return true;
    };
    auto allowed = [&](int i) { return writable.empty() || writable[at(i)]; };
    // A cell that may not be written and reads otherwise than the first read
    // gave it, told once, at the first read back that shows it.
    const std::vector<std::uint16_t> start = p.chip;
    auto stray = [&](int i) {
        for (const whole::unsteady& u : p.strayed) {
            if (u.cell == i) return;
        }
        p.strayed.push_back({i, {start[at(i)], p.chip[at(i)]}});
    };
    auto split = [](std::uint16_t c, std::uint8_t& hb, std::uint8_t& lb) {
        hb = static_cast<std::uint8_t>(c >> 8);
        lb = static_cast<std::uint8_t>(c & 0xFF);
    };

    std::vector<int> todo;
    for (int i = 0; i < g.cells; ++i) {
        if (p.chip[at(i)] != want[at(i)] && allowed(i)) todo.push_back(i);
    }
    p.differing = static_cast<int>(todo.size());
    if (!todo.empty()) {
        tell(phase::writing, 0, p.differing);
        withwriting(seam, g, p, [&] {
            for (std::size_t k = 0; k < todo.size(); ++k) {
                chip::checkstop(o.stop, p.written);
                const int i = todo[k];
                std::uint8_t hb = 0, lb = 0;
                split(want[at(i)], hb, lb);
                p.sending = i;
                const chip::cyclefound h = chip::writecell(seam, static_cast<std::int16_t>(i), hb, lb, g);
                p.sending = -1;
                if (failed(i, h, false)) return false;
                tell(phase::writing, static_cast<int>(k + 1), p.differing);
            }
            return true;
        });
        if (p.how != programmed::end::done) return;
    }

    tell(phase::verifying, 0, g.cells);
    p.last = readchip(seam, p.chip, g, o, [&](int done) { tell(phase::verifying, done, g.cells); });
    if (!p.last.answered()) {
        p.how = programmed::end::lost;
        return;
    }
    std::vector<int> bad;
    p.verified = 0;
    for (int i = 0; i < g.cells; ++i) {
        if (p.chip[at(i)] == want[at(i)]) ++p.verified;
        else if (allowed(i)) bad.push_back(i);
        else stray(i);
    }
    if (bad.empty()) {
        if (!p.strayed.empty()) p.how = programmed::end::strayed;
        return;
    }
    p.before = p.chip;
    tell(phase::rewriting, 0, static_cast<int>(bad.size()));

    // The second write of a cell that did not take: ERASE, then WRITE.
    withwriting(seam, g, p, [&] {
        for (std::size_t k = 0; k < bad.size(); ++k) {
            chip::checkstop(o.stop, p.written);
            const int i = bad[k];
            const auto pos = static_cast<std::int16_t>(i);
            if (failed(i, chip::erasecell(seam, pos, g), true)) return false;
            std::uint8_t hb = 0, lb = 0;
            split(want[at(i)], hb, lb);
            p.sending = touched[at(i)] ? -1 : i;
            const chip::cyclefound h = chip::writecell(seam, pos, hb, lb, g);
            p.sending = -1;
            if (failed(i, h, false)) return false;
            tell(phase::rewriting, static_cast<int>(k + 1), static_cast<int>(bad.size()));
        }
        return true;
    });
    if (p.how != programmed::end::done) return;
    // The whole chip again, not only the cells written twice: on a chip
    // that takes one address for two cells, writing one changes another.
    p.rewritten = bad;
    tell(phase::verifying, 0, g.cells);
    p.last = readchip(seam, p.chip, g, o, [&](int done) { tell(phase::verifying, done, g.cells); });
    if (!p.last.answered()) {
        p.how = programmed::end::lost;
        return;
    }
    p.verified = 0;
    for (int i = 0; i < g.cells; ++i) {
        if (p.chip[at(i)] == want[at(i)]) ++p.verified;
        else if (allowed(i)) p.wrong.push_back(i);
        else stray(i);
    }
    std::ranges::sort(p.strayed, {}, &whole::unsteady::cell);
    if (!p.wrong.empty()) p.how = programmed::end::wrong;
    else if (!p.strayed.empty()) p.how = programmed::end::strayed;
}

}  // namespace whole
