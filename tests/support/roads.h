#pragma once
// What the tests expect of the registry of roads, with the roads taken from
// roads::all(), so that a new road is in them without a test's edit.

#include <string>

#include "roads/roads.h"

namespace test {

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
