#pragma once
// The registry of roads as the tests use it: a seam opened from a value of
// EEPIO_PORT as the front end opens it, and what they expect of it with the
// roads taken from roads::all(), so that a new road is in them without a
// test's edit.

#include <memory>
#include <string>

#include "app/open.h"
#include "bus/seam.h"
#include "roads/common/machine.h"
#include "roads/roads.h"

namespace test {

// app::choiceof(value).open(m): the seam of value on the machine m, or on
// the machine itself.
inline std::unique_ptr<bus::seam> openseam(const char* value, roads::machine& m) {
    return app::choiceof(value).open(m);
}
inline std::unique_ptr<bus::seam> openseam(const char* value) { return openseam(value, roads::itself()); }

// The refusal of a value that names no road: "AS=VALUE: not a road (use
// sim:PATH, direct, ..., or a ppdev device such as /dev/parport0)", each
// road with a word by its hint in the registry's order, and the road a
// path is last.
inline std::string notaroad(const std::string& as, const std::string& value) {
    std::string use, path = "a device path";
    for (const roads::road* r : roads::all()) {
        if (r->word.empty()) path = r->hint;
        else use += std::string(r->hint) + ", ";
    }
    return as + "=" + value + ": not a road (use " + use + "or " + path + ")";
}

}  // namespace test
