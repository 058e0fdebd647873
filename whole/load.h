#pragma once
// The load command: an image file (image/format.h) written into the whole
// chip, cell by cell.

#include <functional>

#include "bus/seam.h"
#include "chip/chip.h"
#include "chip/geometry.h"
#include "chip/stop.h"
#include "files/disk.h"
#include "image/file.h"
#include "image/format.h"
#include "whole/options.h"

namespace whole {

// What a load is told after the write cycle of each cell: the cell, and
// what its setword found.
using eachcell = std::function<void(int cell, const chip::writefound& found)>;

// What a load did.
struct loaded {
    enum class end {
        done,     // every cell written
        noerase,  // the erase cycle of cell `written` did not start
        nowrite,  // its write cycle did not, after an erase that did (the cell is left erased)
    };
    end how = end::done;
    int written = 0;  // cells written: all of them, or those before the one that stopped the load
};

// Writes the image in (words in the byte order o.order) into the chip g cell by
// cell, calling each (when given) after every cell's write cycle. Bytes
// past the end of a short file count as 0xFF. A chip that does not answer,
// or takes longer instructions than g's, cannot be loaded: the load stops
// after the cell whose cycle did not start (writefound::stopsload). Throws
// bus::fault or chip::interrupted (done = the number of cells written).
loaded loadfrom(bus::seam& seam, const image::file& in, const chip::geometry& g, const options& o = {},
                const eachcell& each = {});

}  // namespace whole
