#pragma once
// The command front end: one command line, its reports, its exit status.

#include <functional>
#include <memory>

#include "bus/seam.h"

namespace app {

// How start() reaches the chip once the command line asks for it. The default
// opens the seam EEPIO_PORT names (and the trace EEPIO_TRACE asks for);
// tests stand in their own.
using opener = std::function<std::unique_ptr<port::seam>()>;

// Runs the command line argv[0..argc) and returns its exit status: 0 when
// the command ran, the first letter selects nothing, or after --help or
// --version (the only text written to standard output), 1 after the usage
// text, 2 when the port, a file or the seam failed, 128 + N when signal N
// stopped it.
int start(int argc, char** argv, const opener& open = {});

}  // namespace app
