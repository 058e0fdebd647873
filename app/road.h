#pragma once
// Which road stands behind the seam, from the value of EEPIO_PORT.

#include <memory>

#include "port/seam.h"

namespace app {

// Opens the road that value names (nullptr or "" when EEPIO_PORT is unset
// or empty). Throws port::fault whose message is one line, or one line per
// road tried, with no final newline, when no road can be opened.
std::unique_ptr<port::seam> openroad(const char* value);

}  // namespace app
