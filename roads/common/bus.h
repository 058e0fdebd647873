#pragma once
// The words of the bus that every road speaks: the seam it is, the runs it
// carries out, the fault it throws and the failure it keeps.

#include "bus/seam.h"

namespace roads {

using bus::fault;
using bus::keptfault;
using bus::reason;
using bus::seam;
using bus::tickrun;

}  // namespace roads
