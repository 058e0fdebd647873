#pragma once
// What every whole-chip operation is told besides the seam, what it works
// on and the chip: one struct, so that each takes its parameters in one
// order: the seam, the cells, image or outcome it reads or fills, the chip,
// these options, then what it calls as it goes.

#include "chip/stop.h"
#include "image/format.h"

namespace whole {

struct options {
    int reads = 1;                              // whole reads of the chip that must agree (1 to maxreads)
    image::order order = image::order::little;  // of an image's words
    // The flag a stop is asked for in, looked at between chip operations
    // (chip::interrupted); nullptr: nothing stops the operation.
    chip::stopflag stop = nullptr;
};

}  // namespace whole
