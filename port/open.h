#pragma once
// The seams to a real parallel port behind the seam. Each takes hold of its
// port when it is opened, or throws port::fault with one line naming the
// seam, the reason and what to do about it. Every system call goes through
// the given os.

#include <memory>
#include <string>

#include "port/os.h"
#include "port/seam.h"
#include "port/value.h"

namespace port {

// The kernel's ppdev driver on device path (e.g. /dev/parport0), whatever
// the port's base address: opened and claimed here, then exactly one
// PPWDATA per out() and one PPRSTATUS per in(); finish() releases and
// closes it. After a failed access every later out() and in() throws the
// same fault without touching the device.
std::unique_ptr<seam> openppdev(const std::string& path, os& sys = realos());

// The ppdev device of the port whose base is parbase, found among the ports
// listed in /proc/sys/dev/parport, opened as openppdev opens it. Throws
// port::fault with one line: why no such port was found (the ports that
// were, and how to name one), or why its device would not open.
std::unique_ptr<seam> findppdev(os& sys = realos());

// Direct port instructions on parbase and parcont (x86 Linux, as root):
// ioperm here, then one outb per out() and one inb per in(), no system call.
std::unique_ptr<seam> opendirect(os& sys = realos());

// Reads EEPIO_PORT=direct, which takes no option and nothing after ':'.
// Throws port::fault naming the value otherwise.
void parsedirect(const value& v);

}  // namespace port
