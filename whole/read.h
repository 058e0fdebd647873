#pragma once
// The whole chip read: into cells, once or several times over, against an
// image (verify) and into an image file (save, image/format.h).

#include <cstdint>
#include <functional>
#include <vector>

#include "bus/seam.h"
#include "chip/chip.h"
#include "chip/geometry.h"
#include "chip/stop.h"
#include "files/disk.h"
#include "image/file.h"
#include "image/format.h"
#include "whole/options.h"

namespace whole {

// What a whole-chip read found of the chip over its reads.
struct saved {
    int unanswered = 0;  // reads that got no dummy 0 where the chip g sends it
    int otherbits = 0;   // the address bits a chip took where they were not g's, 0 if none
    bool high = false;   // DO read 1 at some tick
    // A line held low from the first tick to the last tells no chip: its
    // image would be all zeros, whatever the chip holds.
    bool answered() const { return unanswered == 0 && otherbits == 0 && high; }
};

// Called after each cell of a whole-chip command with the number of cells
// done, for a progress display.
using oncell = std::function<void(int done)>;

// The reads a seam that pays a round trip per run gets in one run.
inline constexpr int readsperrun = 64;

// Reads every cell of the chip g into cells, in address order, one getword
// each, with the same ticks whoever asks: saveto, a verify, the reads of a
// program. A seam that pays a round trip per run (pollsperrun above 1) gets
// readsperrun of them in one run (chip::getwords), any other one run per
// cell. One read, whatever o.reads says. A stop asked for in o.stop before
// a run throws chip::interrupted (done = the cells read). Throws bus::fault.
saved readchip(bus::seam& seam, std::vector<std::uint16_t>& cells, const chip::geometry& g, const options& o = {},
               const oncell& each = {});

// A cell that did not read the same in every read of readchips: the cell,
// and its value in each read.
struct unsteady {
    int cell;
    std::vector<std::uint16_t> values;
};

// The most reads readchips takes.
inline constexpr int maxreads = 9;

// Reads the whole chip o.reads times over (1 to maxreads), each read as
// readchip does and the ticks one read after the other; cells holds the
// first read's, and differ each cell that some read gave otherwise, in
// ascending order. each counts the cells of all the reads. What was found
// is the worst of the reads: it answered only if every read did. With one
// read it is readchip. Throws as readchip does.
saved readchips(bus::seam& seam, std::vector<std::uint16_t>& cells, std::vector<unsteady>& differ,
                const chip::geometry& g, const options& o = {}, const oncell& each = {});

// What a verify found: the whole-chip reads, the cells as the first read
// them, the cells the reads disagree in, and those that differ from the
// image, ascending (none when the reads found no chip of g's size, or
// disagree).
struct verified {
    saved read;
    std::vector<std::uint16_t> cells;
    std::vector<whole::unsteady> unsure;
    std::vector<int> differ;
};

// Reads the whole chip g o.reads times as readchips does and compares it
// with want (g.cells cells). Throws bus::fault or chip::interrupted.
verified verify(bus::seam& seam, const std::vector<std::uint16_t>& want, const chip::geometry& g, const options& o = {},
                const oncell& each = {});

// Reads the whole chip g and writes its image to out in the byte order
// o.order, unless a read showed no chip, or another chip than g, or DO
// never read 1 (saved::answered), in which case nothing is written. Throws
// image::error, bus::fault or chip::interrupted. With o.reads above 1 it
// reads the chip that many times (readchips) and writes nothing unless
// every read agrees; differ, when not nullptr, gets the cells that did not.
saved saveto(bus::seam& seam, image::file& out, std::vector<unsteady>* differ, const chip::geometry& g,
             const options& o = {}, const oncell& each = {});

}  // namespace whole
