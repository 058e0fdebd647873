#pragma once
// The save and load commands: the whole chip to and from an image file
// (image/format.h).

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "chip/chip.h"
#include "chip/geometry.h"
#include "port/disk.h"
#include "port/seam.h"

namespace image {

// A file that cannot be opened, read or written; the message names the file
// and the reason.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a save heard of the chip over its reads.
struct saved {
    int silent = 0;     // reads that got no dummy 0 where the chip g sends it
    int took = 0;       // the address bits a chip took where they were not g's, 0 if none
    bool high = false;  // DO read 1 at some tick
    // A line held low from the first tick to the last tells no chip: its
    // image would be all zeros, whatever the chip holds.
    bool answered() const { return silent == 0 && took == 0 && high; }
};

// Reads the whole chip g (the 93C66 with ORG high unless told) and writes
// its image to filename, unless a read showed no chip, or another chip than
// g, or DO never read 1 (saved::answered), in which case nothing is
// written. A regular file is replaced in one rename once the whole chip has
// been read, so it holds its old contents or the whole new image whatever
// happens; anything else (a FIFO, a device) is opened before the first tick
// and written after the last. Every file-system call goes through d. Throws image::error,
// port::fault or chip::interrupted.
saved saveto(port::seam& seam, const char* filename, const chip::geometry& g = chip::standard,
             port::disk& d = port::realdisk());

// What a load hears after the write cycle of each cell: the cell, and what
// its setword heard.
using eachcell = std::function<void(int cell, const chip::heard& h)>;

// Reads the image in filename in full, then writes it into the chip g cell
// by cell, calling each (when given) after every cell's write cycle. Bytes
// past the end of a short file count as 0xFF; bytes past the image's size
// are ignored. A file that cannot be opened or read stops the load before
// the first tick. Returns the number of cells written: all of them, or fewer
// when a cell's erase cycle did not start, or its write cycle did not after
// an erase that did (a chip that does not answer, or takes longer
// instructions than g's, cannot be loaded: the load stops after that cell).
// Throws image::error, port::fault or chip::interrupted (done = the number
// of cells written).
int loadfrom(port::seam& seam, const char* filename, const chip::geometry& g = chip::standard,
             port::disk& d = port::realdisk(), const eachcell& each = {});

}  // namespace image
