#pragma once
// The kernel's ppdev driver as a way to the chip. It takes hold of its port
// when it is opened, or throws bus::fault with one line naming the device,
// the reason and what to do about it. Every system call goes through the
// given os.

#include <memory>
#include <string>

#include "bus/seam.h"
#include "roads/common/os.h"

namespace roads {

// The kernel's ppdev driver on device path (e.g. /dev/parport0), whatever
// the port's base address: opened and claimed here, then exactly one
// PPWDATA and one PPRSTATUS per tick; finish() releases and closes it.
// After a failed access every later run and finish() throw the
// same fault without touching the device.
std::unique_ptr<bus::seam> openppdev(const std::string& path, os& sys);

// The ppdev device of the port whose base is parbase (roads/common/parport.h),
// found among the ports listed in /proc/sys/dev/parport, opened as
// openppdev opens it. Throws
// bus::fault with one line: why no such port was found (the ports that
// were, and how to name one), or why its device would not open.
std::unique_ptr<bus::seam> findppdev(os& sys);

}  // namespace roads
