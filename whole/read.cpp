/*
 * Turns whole-chip reads into cells, a comparison or an image. readchip() makes one pass and sums
 * up how the chip answered; readchips() repeats it and folds the passes into one worst result.
 * verify() and saveto() build on that, and compare or write only when the chip answered and the
 * passes agree.
 */
#include "whole/read.h"

#include <algorithm>

#include "chip/chip.h"
#include "chip/stop.h"
#include "image/format.h"

namespace whole {

saved readchip(bus::seam& seam, std::vector<std::uint16_t>& cells, const chip::geometry& g, const options& o,
               const oncell& each) {
    cells.assign(static_cast<std::size_t>(g.cells), 0);
    saved all;
    // Both read paths below report here, so the totals do not depend on the batch size.
    auto heard = [&](int i, std::uint8_t hb, std::uint8_t lb, const chip::readfound& h) {
        cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(hb << 8 | lb);
        // Another chip's first address bit count is kept, and such a read is not also counted as
        // unanswered.
        if (h.anotherchip(g)) {
            if (!all.otherbits) all.otherbits = h.addressbits;
        } else if (!h.answered()) {
            ++all.unanswered;
        }
        all.high |= h.high;
        if (each) each(i + 1);
    };
    // A seam that pays a round trip for every run takes the reads of many
    // cells in one (the same ticks); any other, a run per cell, the stop
    // looked at between any two.
    const int batch = seam.pollsperrun() > 1 ? readsperrun : 1;
    for (int i = 0; i < g.cells; i += batch) {
        chip::checkstop(o.stop, i);
        // The last run may be shorter: 100 cells in batches of 64 go as 64 and 36.
        const int n = std::min(batch, g.cells - i);
        if (n == 1) {
            std::uint8_t hb = 0, lb = 0;
            const chip::readfound h = chip::getword(seam, static_cast<std::int16_t>(i), hb, lb, g);
            heard(i, hb, lb, h);
        } else {
            chip::getwords(seam, i, n, g, heard);
        }
    }
    chip::checkstop(o.stop, g.cells);
    return all;
}

verified verify(bus::seam& seam, const std::vector<std::uint16_t>& want, const chip::geometry& g, const options& o,
                const oncell& each) {
    verified v;
    v.read = readchips(seam, v.cells, v.unsure, g, o, each);
    // differ is left empty here, so a caller must look at read and unsure before taking an empty
    // differ as a match.
    if (!v.read.answered() || !v.unsure.empty()) return v;
    for (std::size_t i = 0; i < v.cells.size(); ++i) {
        if (v.cells[i] != want[i]) v.differ.push_back(static_cast<int>(i));
    }
    return v;
}

saved readchips(bus::seam& seam, std::vector<std::uint16_t>& cells, std::vector<unsteady>& differ,
                const chip::geometry& g, const options& o, const oncell& each) {
    const int reads = o.reads;
    differ.clear();
    std::vector<std::vector<std::uint16_t>> all(static_cast<std::size_t>(reads));
    saved worst;
    // Starts true because the passes are ANDed into it: one pass in which DO stayed low makes the
    // whole result unanswered.
    worst.high = true;
    for (int k = 0; k < reads; ++k) {
        const saved h = readchip(seam, all[static_cast<std::size_t>(k)], g, o, [&](int done) {
            if (each) each(k * g.cells + done);
        });
        // The maximum, not the sum: passes with 0, 3 and 1 unanswered reads give 3.
        worst.unanswered = std::max(worst.unanswered, h.unanswered);
        if (!worst.otherbits) worst.otherbits = h.otherbits;
        worst.high = worst.high && h.high;
    }
    for (int i = 0; i < g.cells; ++i) {
        const auto at = static_cast<std::size_t>(i);
        bool same = true;
        for (const auto& r : all) same &= r[at] == all[0][at];
        if (same) continue;
        unsteady u{i, {}};
        for (const auto& r : all) u.values.push_back(r[at]);
        differ.push_back(std::move(u));
    }
    // Moved out last, as the comparison above uses the first pass as its reference. There must be
    // at least one read, or all[0] does not exist.
    cells = std::move(all[0]);
    return worst;
}

saved saveto(bus::seam& seam, image::file& out, std::vector<unsteady>* differ, const chip::geometry& g,
             const options& o, const oncell& each) {
    std::vector<std::uint16_t> cells;
    std::vector<unsteady> unsure;
    const saved all = readchips(seam, cells, unsure, g, o, each);
    if (all.answered() && unsure.empty()) out.write(image::encode(g, cells, o.order));
    if (differ) *differ = std::move(unsure);
    return all;
}

}  // namespace whole
