#pragma once
// The registry of the roads: every road's descriptor (roads/common/road.h),
// the reader of EEPIO_PORT that picks one, and the machine itself that the
// front end opens them on.

#include <memory>
#include <span>

#include "bus/seam.h"
#include "roads/common/machine.h"
#include "roads/common/road.h"

namespace roads {

// Every road, in the order EEPIO_PORT unset tries those that may be taken
// unnamed, and a refusal lists those with a word (roads/CMakeLists.txt).
std::span<const road* const> all();

// Reads value (nullptr or "" when EEPIO_PORT is unset or empty: the roads
// that may be taken unnamed are searched when it opens). A value starting
// with a road's word followed by ',' or ':' (or the word alone, for a road
// that takes it alone) is that road's, whatever else it holds; only then is
// a value with a '/' the device path of the road without a word. Throws
// bus::fault with one line naming value when it is malformed or names no
// road; as is how it names where value came from (EEPIO_PORT, --port). named
// is the chip the command line names, or nullptr: a simulated chip without
// a chip= of its own is that chip, in a file it creates. Touches no file and
// no device.
opening openingof(const char* value, std::string_view as, const chip::geometry* named);

// The machine itself: the kernel's system calls, and the USB libraries this
// eepio was built with.
machine& itself();

}  // namespace roads
