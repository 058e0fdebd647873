#include "whole/load.h"

#include <span>
#include <vector>

#include "chip/chip.h"
#include "chip/stop.h"
#include "image/format.h"

namespace whole {

loaded loadfrom(bus::seam& seam, const image::file& in, const chip::geometry& g, const options& o,
                const eachcell& each) {
    const std::vector<std::uint16_t> cells = image::decode(g, std::span(in.bytes().data(), in.bytes().size()), o.order);
    loaded l;
    for (int i = 0; i < g.cells; ++i) {
        chip::checkstop(o.stop, i);
        std::uint16_t c = cells[static_cast<std::size_t>(i)];
        auto hb = static_cast<std::uint8_t>(c >> 8), lb = static_cast<std::uint8_t>(c & 0xFF);
        const chip::writefound h = chip::setword(seam, static_cast<std::int16_t>(i), hb, lb, g);
        if (each) each(i, h);
        // A chip still busy after the erase has most likely ignored the
        // write: the load goes on, and each tells the caller so.
        if (h.stopsload()) {
            l.how = h.erase.started ? loaded::end::nowrite : loaded::end::noerase;
            l.written = i;
            return l;
        }
    }
    chip::checkstop(o.stop, g.cells);
    l.written = g.cells;
    return l;
}

}  // namespace whole
