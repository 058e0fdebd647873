#pragma once
// Direct port instructions as a way to the chip (x86 Linux, as root).

#include <memory>

#include "bus/seam.h"
#include "roads/common/os.h"
#include "roads/common/value.h"

namespace roads {

// Direct port instructions on the data and status registers of the port at
// parbase (roads/common/parport.h; x86 Linux, as root):
// ioperm here, then one outb and one inb per tick, no system call.
std::unique_ptr<bus::seam> opendirect(os& sys);

// Reads EEPIO_PORT=direct, which takes no option and nothing after ':'.
// Throws bus::fault naming the value otherwise.
void parsedirect(const value& v);

}  // namespace roads
