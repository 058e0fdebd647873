#pragma once
// Which seam stands behind the port, from the value of EEPIO_PORT: the
// front end's side of the registry of roads (roads/roads.h).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/files.h"

#include "bus/seam.h"
#include "chip/geometry.h"
#include "roads/common/machine.h"

namespace app {

// What a value of EEPIO_PORT names, parsed once: the files its seam writes
// besides the port (the simulated chip's file and transcript; none for a
// real port), and how it opens.
struct choice {
    std::vector<filerole> files;
    // Opens the seam on the machine m, printing what the road has to tell
    // while it opens. Throws bus::fault whose message is one line, or one
    // line per road tried, with no final newline, when none can be opened.
    std::function<std::unique_ptr<bus::seam>(roads::machine& m)> open;
};

// roads::openingof(value, as, named), as the front end uses it: as names where
// value came from (EEPIO_PORT, --port), named the chip the command line
// names (a simulated chip without a chip= of its own is that one). Throws
// bus::fault with one line naming value when it is malformed or names no
// road.
choice choiceof(const char* value, std::string_view as = "EEPIO_PORT", const chip::geometry* named = nullptr);

}  // namespace app
