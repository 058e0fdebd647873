#pragma once
// Which road stands behind the seam, from the value of EEPIO_PORT.

#include <memory>

#include "port/os.h"
#include "port/seam.h"

namespace app {

// Opens the road that value names (nullptr or "" when EEPIO_PORT is unset
// or empty). Throws port::fault whose message is one line, or one line per
// road tried, with no final newline, when no road can be opened.
std::unique_ptr<port::seam> openroad(const char* value);
// The same with every system call of the real-port roads made through sys,
// so that tests can stand in for the machine.
std::unique_ptr<port::seam> openroad(const char* value, port::os& sys);

}  // namespace app
