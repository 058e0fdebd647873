#pragma once
// The cable check of --probe: which chip answers, found without writing
// anything. Prints nothing; app/probe.cpp tells what it found.

#include <vector>

#include "bus/seam.h"
#include "chip/chip.h"
#include "chip/geometry.h"
#include "chip/stop.h"
#include "whole/options.h"

namespace whole {

// The members that take bits address bits, smallest first.
std::vector<const chip::geometry*> taking(int bits);

// What the first read of a probe found: a READ of cell 0 framed for the
// member that takes the most address bits, so that any member answers
// within its address field.
struct probed {
    chip::readfound read;
    // The members that take read.addressbits address bits; none when no
    // chip answered, or when none takes that many.
    std::vector<const chip::geometry*> members;
};

// Looks at o.stop first (chip::interrupted, done 0), then reads.
probed probe(bus::seam& seam, const options& o = {});

// For a chip that may be the smaller or the larger of two members: whether
// its two halves, read as the larger big, hold the same cells, as the
// smaller makes them (it ignores its top address bit). Looks at o.stop
// before each read and after the last.
bool halvesalike(bus::seam& seam, const chip::geometry& big, const options& o = {});

}  // namespace whole
