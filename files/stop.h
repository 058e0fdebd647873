#pragma once
// The flag a stop is asked for in, which the front end's signal handlers
// set and whatever may wait long looks at: a write to a reader that does
// not read, the trace, the whole-chip operations between chip operations.

#include <csignal>

namespace files {

// The number of the signal that asked to stop, or 0. nullptr: nothing asks
// the command to stop.
using stopflag = const volatile std::sig_atomic_t*;

}  // namespace files
