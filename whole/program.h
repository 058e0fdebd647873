#pragma once
// Programming the whole chip with an image, as a careful programmer does:
// read it, write only the cells that differ, read it all back and compare.

#include <cstdint>
#include <functional>
#include <vector>

#include "bus/seam.h"
#include "chip/chip.h"
#include "chip/geometry.h"
#include "chip/stop.h"
#include "whole/options.h"
#include "whole/read.h"

namespace whole {

// What firstread() and writediffering() have done. It is kept up to date as
// the work goes on, so that a caller that catches a stop or a port failure
// knows how far it came.
struct programmed {
    enum class end {
        done,        // the whole chip reads back as wanted
        unanswered,  // the first read heard no chip, or another chip (first): nothing was written
        lost,        // a read after the writes heard no chip (last): the chip was not compared
        nocycle,     // the cycle of a cell did not start, or its polls ran out (cell, cycle)
        wrong,       // cells still read back wrong after their second write (wrong)
        unsteady,    // the first reads did not agree (unsteady): nothing was written
        strayed,     // cells that may not be written read back otherwise than the first read (strayed)
    };
    end how = end::done;
    saved first;        // what the first whole-chip read found
    saved last;         // and the last
    int differing = 0;  // cells the first read found other than wanted
    int written = 0;    // cells whose write cycle started, each counted once
    // A cell not counted in written whose WRITE was in the run going out,
    // or whose cycle was being waited for: a port that fails there may have
    // sent the whole WRITE, and the cycle may have started unseen. -1: none.
    int sending = -1;
    int verified = 0;  // cells that read back as wanted, once the whole chip has been read back
    // EWEN may be in effect at the chip: it went out, and no EWDS has since
    // reached a chip that could take it (a chip still busy ignores it).
    bool enabled = false;
    int cell = -1;                          // end::nocycle: the cell
    bool erasing = false;                   // end::nocycle: its ERASE, not its WRITE
    chip::cyclefound cycle;                 // end::nocycle: what the wait for that cycle found
    std::vector<std::uint16_t> chip;        // the cells as last read
    // The cells as the read back after the first writes gave them, before
    // the second writes: a cell that reads otherwise there and at the last
    // read, neither as written, reads otherwise each time.
    std::vector<std::uint16_t> before;
    std::vector<int> rewritten;             // the cells erased and written a second time, ascending
    std::vector<int> wrong;                 // end::wrong: the cells still wrong at the last read, ascending
    std::vector<whole::unsteady> unsteady;  // end::unsteady: the cells the first reads gave otherwise
    // Cells that may not be written and read back otherwise than wanted
    // (than the first read gave them, where want was made from it),
    // ascending, each with its value in the first read and in the first
    // read back that gave it otherwise. They are not written: end::strayed,
    // unless cells that may be written are wrong (end::wrong).
    std::vector<whole::unsteady> strayed;
};

// Where a program is, for a progress display: the phase, the cells done in
// it (0 as it begins), and of how many.
enum class phase { reading, writing, verifying, rewriting };
using onstep = std::function<void(phase ph, int done, int all)>;

// Programming the chip g with an image is the first read, then, if it
// leaves p.how at end::done, whatever the caller does with what the chip
// held (its backup), then the writes. Each prints nothing. A stop asked for
// in o.stop between two operations throws chip::interrupted, after writing
// has been disabled when it was enabled; bus::fault passes through as it
// comes (p.enabled tells whether EWEN may be in effect).

// The first read: starts p afresh and reads the whole chip o.reads times
// (readchips) into p.chip. A chip that does not answer as one of g's size
// (saved::answered) ends it with end::unanswered, reads that do not agree
// with end::unsteady; nothing may then be written.
void firstread(bus::seam& seam, programmed& p, const chip::geometry& g, const options& o = {}, const onstep& step = {});

// The writes, after a firstread that ended done: makes the chip g hold want
// (g.cells cells) where p.chip differs. Enables writing once, writes each
// cell that differs with writecell (WRITE alone: every part erases the cell
// itself) and disables writing; then reads the whole chip back. Each cell
// that reads back wrong is erased and written once more, under one more
// EWEN and EWDS, and the whole chip is read again. The first cell whose
// cycle does not start, or does not end within the polls, ends it
// (end::nocycle) with writing disabled.
// writable, when not empty (g.cells of them), names the cells that may be
// written: the others are neither written nor written again, whatever they
// read (an image made from the first read holds what that read gave them),
// and one that reads back otherwise is told in p.strayed.
void writediffering(bus::seam& seam, const std::vector<std::uint16_t>& want, const std::vector<bool>& writable,
                    programmed& p, const chip::geometry& g, const options& o = {}, const onstep& step = {});

}  // namespace whole
