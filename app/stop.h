#pragma once
// The signal that asked this command to stop: process-wide, set by the
// handlers of app/signals.h, passed down to the whole-chip operations and
// the trace as a chip::stopflag.

#include <csignal>

#include "chip/stop.h"

namespace app {

// The number of the signal that asked the command to stop, or 0.
extern volatile std::sig_atomic_t stopsignal;

// Throws chip::interrupted when a signal asked the command to stop.
inline void checkstop(int done) { chip::checkstop(&stopsignal, done); }

}  // namespace app
