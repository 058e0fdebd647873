#pragma once
// A waveform trace of the wire: a seam that passes every access on to the
// seam behind it and records each tick in a Value Change Dump (IEEE 1364
// VCD), readable by GTKWave, PulseView and sigrok-cli.
//
// The dump has four one-bit wires, CS, SK and DI as written to the data
// register and DO as read from status bit 5, and one time unit per tick:
// the values at timestamp n are those of tick n (counted from 0 over the
// whole command), its write and the read that follows it. Only changes are
// written. The last line is the timestamp of the tick after the last one, so
// that a reader counting samples from the first timestamp to the last finds
// exactly one per tick.

#include <memory>

#include "bus/seam.h"
#include "files/stop.h"

namespace roads {

// Wraps inner. Creates (or empties) the dump at path and writes its header
// at once (a name of one of the caller's descriptors, files::fdnamed, is
// that descriptor, written at its offset and not emptied); throws
// bus::fault naming the file and the reason when that fails, before any
// tick. The accesses reach inner exactly as they would without the trace. A failed write of the dump does not stop the command:
// it is reported by finish(), which first finishes inner, then completes and
// closes the dump, and throws bus::fault for either failure. With stop, a
// write of the dump that blocks (a reader that does not read) gives up
// once *stop is set, so that the chip operation in progress runs to its end
// and the command can stop; the dump then ends there.
std::unique_ptr<bus::seam> trace(std::unique_ptr<bus::seam> inner, const char* path, files::stopflag stop = nullptr);

}  // namespace roads
