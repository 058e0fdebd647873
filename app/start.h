#pragma once
// The command front end: one command line, its reports, its exit status.

#include <functional>
#include <memory>
#include <string>

#include "bus/seam.h"

namespace app {

// How start() reaches the chip once the command line asks for it. The default
// opens the seam EEPIO_PORT names (and the trace EEPIO_TRACE asks for);
// tests stand in their own.
using opener = std::function<std::unique_ptr<bus::seam>()>;

// Runs the command line argv[0..argc) and returns its exit status: 0 when
// the command ran, or after --help or --version (the only text written to
// standard output), 1 after the usage text (no argument at all) and when
// --verify found a difference, 2 for a command line that is refused (an
// unknown command or option, an argument missing, too many, or no number)
// and when the port, a file or the seam failed, 128 + N when signal N
// stopped it.
int start(int argc, char** argv, const opener& open = {});

// The text of --help: every command, option and variable, the exit
// statuses, and where the manual is.
std::string help();

}  // namespace app
