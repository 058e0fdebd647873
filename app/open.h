#pragma once
// Which seam stands behind the port, from the value of EEPIO_PORT.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/files.h"

#include "chip/geometry.h"
#include "port/os.h"
#include "port/seam.h"

namespace app {

// What a value of EEPIO_PORT names, parsed once: the files its seam writes
// besides the port (the simulated chip's file and transcript; none for a
// real port), and how it opens.
struct choice {
    std::vector<filerole> files;
    // Opens the seam, with every system call of a real port made through
    // sys. Throws port::fault whose message is one line, or one line per
    // seam tried, with no final newline, when no seam can be opened.
    std::function<std::unique_ptr<port::seam>(port::os& sys)> open;
};

// Reads value (nullptr or "" when EEPIO_PORT is unset or empty: the port
// at 0x378 is searched for when it opens). A value starting with a seam's
// word (sim, direct, gpio) followed by ',' or ':' is that seam's, whatever
// else it holds; only then is a value with a '/' a ppdev device. Throws
// port::fault with one line naming value when it is malformed or names no
// seam; as is how it names where value came from (EEPIO_PORT, --port).
// A simulated chip without a chip= of its own is the chip named, when one
// is, in a file it creates; a file that is there keeps the chip its size
// tells. Touches no file and no port.
choice choose(const char* value, std::string_view as = "EEPIO_PORT", const chip::geometry* named = nullptr);

// choose(value).open(sys), and the same on the machine itself.
std::unique_ptr<port::seam> openseam(const char* value, port::os& sys);
std::unique_ptr<port::seam> openseam(const char* value);

}  // namespace app
