#pragma once
// The cable check of --probe, and the line for a chip that took another
// number of address bits than the chip named.

#include <functional>
#include <string>

#include "bus/seam.h"
#include "chip/geometry.h"

namespace app {

// "the chip answered after 6 address bits: a 93C46 in 16-bit organisation;
// set EEPIO_CHIP=93c46", or that no chip of the family takes that many.
// option: the chip was named with -c, which EEPIO_CHIP does not override
// ("use -c 93c46").
std::string mismatch(int took, bool option);

// Checks the cable without writing anything: which seam, whether DO reads
// high while the chip is deselected, whether a chip answers a READ and after
// how many address bits, and for a chip that could be either of two sizes
// whether the two halves of the larger read alike. Prints one line for each
// on standard error; returns 0 when a chip answered, 2 when none did. named
// is the chip EEPIO_CHIP names: a chip that is not it is said so, also when
// only the halves tell the larger from the smaller. release finishes the
// seam once the reads are done, before what they found is told of a chip
// that answered; when it fails, nothing more is told and probe returns 2.
// option: named came from -c (see mismatch). Throws what getword throws,
// and chip::interrupted between reads.
int probe(bus::seam& seam, const chip::geometry& named, const std::function<bool()>& release, bool option = false);

}  // namespace app
