/*
 * Carries a chip's whole contents to and from an image file. Saving and verifying rest on
 * readchip(), which also records how the chip answered; the cells are written out or compared only
 * if it did. Loading decodes the whole image first, then sets the cells in address order until the
 * last or one that stops it. The overloads that take a filename build the image file themselves
 * and use little-endian words.
 */
#include "whole/save.h"

#include "chip/chip.h"
#include "chip/stop.h"
#include "image/format.h"

namespace whole {

saved readchip(bus::seam& seam, std::vector<std::uint16_t>& cells, const chip::geometry& g, const oncell& each,
               chip::stopflag stop) {
    cells.assign(static_cast<std::size_t>(g.cells), 0);
    saved all;
    auto heard = [&](int i, std::uint8_t hb, std::uint8_t lb, const chip::readfound& h) {
        cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(hb << 8 | lb);
        // Either finding makes answered() false, but a read counts as one or the other: another
        // chip's address bits, or no answer.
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
        chip::checkstop(stop, i);
        const int n = std::min(batch, g.cells - i);
        if (n == 1) {
            std::uint8_t hb = 0, lb = 0;
            const chip::readfound h = chip::getword(seam, static_cast<std::int16_t>(i), hb, lb, g);
            heard(i, hb, lb, h);
        } else {
            chip::getwords(seam, i, n, g, heard);
        }
    }
    // Catches a stop asked for during the last run, which would otherwise return as a finished
    // read.
    chip::checkstop(stop, g.cells);
    return all;
}

verified verify(bus::seam& seam, const std::vector<std::uint16_t>& want, const chip::geometry& g, const oncell& each,
                chip::stopflag stop) {
    verified v;
    v.read = readchip(seam, v.cells, g, each, stop);
    // An empty differ therefore means a match only when read.answered() is true.
    if (!v.read.answered()) return v;
    for (std::size_t i = 0; i < v.cells.size(); ++i) {
        if (v.cells[i] != want[i]) v.differ.push_back(static_cast<int>(i));
    }
    return v;
}

saved saveto(bus::seam& seam, image::file& out, const chip::geometry& g, image::order o, const oncell& each,
             chip::stopflag stop) {
    std::vector<std::uint16_t> cells;
    const saved all = readchip(seam, cells, g, each, stop);
    if (all.answered()) out.write(image::encode(g, cells, o));
    return all;
}

saved saveto(bus::seam& seam, const char* filename, const chip::geometry& g, files::disk& d, chip::stopflag stop) {
    // Built before the chip is read, so if this throws, no read has been made.
    image::file out(image::file::save, filename, g, d, stop);
    return saveto(seam, out, g, image::order::little, {}, stop);
}

loaded loadfrom(bus::seam& seam, const image::file& in, const chip::geometry& g, const eachcell& each, image::order o,
                chip::stopflag stop) {
    // Decoded in full before the first cell is set: if this throws, the chip has not been touched.
    const std::vector<std::uint16_t> cells = image::decode(g, std::span(in.bytes().data(), in.bytes().size()), o);
    loaded l;
    for (int i = 0; i < g.cells; ++i) {
        chip::checkstop(stop, i);
        std::uint16_t c = cells[static_cast<std::size_t>(i)];
        // The high byte goes first to setword: 0x1234 gives hb 0x12 and lb 0x34.
        auto hb = static_cast<std::uint8_t>(c >> 8), lb = static_cast<std::uint8_t>(c & 0xFF);
        const chip::writefound h = chip::setword(seam, static_cast<std::int16_t>(i), hb, lb, g);
        // Called before the test for stopping, so the cell that ends the load is reported too.
        if (each) each(i, h);
        // A chip still busy after the erase has most likely ignored the
        // write: the load goes on, and counts such cells.
        if (h.erasetimedout()) ++l.timedout;
        if (h.stopsload()) {
            // An erase that started means the write was what failed to start, and the cell is left
            // erased.
            l.how = h.erase.started ? loaded::end::nowrite : loaded::end::noerase;
            // The failing cell is not counted: a stop at cell 5 gives 5, for cells 0 to 4.
            l.written = i;
            return l;
        }
    }
    chip::checkstop(stop, g.cells);
    l.written = g.cells;
    return l;
}

loaded loadfrom(bus::seam& seam, const char* filename, const chip::geometry& g, files::disk& d, const eachcell& each,
                chip::stopflag stop) {
    const image::file in(image::file::load, filename, g, d, stop);
    return loadfrom(seam, in, g, each, image::order::little, stop);
}

}  // namespace whole
