#pragma once
// What each road says of itself, once, in its own folder: the word that
// names it, the options it reads, how it is found and opened, what else to
// check when no chip answers on it, and the USB devices it takes. The
// registry (roads/roads.h) collects one from each road.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/seam.h"
#include "roads/common/machine.h"
#include "roads/common/value.h"

namespace chip {
struct geometry;  // chip/geometry.h
}  // namespace chip

namespace roads {

// A USB device a road takes: its ids, and what it is, for the udev rule and
// the AppStream data that name them (packaging/).
struct usbid {
    std::uint16_t vendor, product;
    std::string_view name;
};

// A line the front end shows the user while a road opens (a wait, a
// warning), with no final newline.
using note = std::function<void(const std::string& line)>;

// A value of EEPIO_PORT as a road read it: the files its seam writes besides
// the device (what messages call each, and its name), and how it opens. open
// throws bus::fault whose message is one line.
struct opening {
    struct file {
        std::string what, path;
    };
    std::vector<file> files;
    std::function<std::unique_ptr<bus::seam>(machine& m, const note& tell)> open;
};

// Each road's is written with the fields named (.word = "gpio", ...); a
// field left out is empty, false or null.
struct road {
    // The first word of the values that name it; empty for the road a value
    // holding a '/' is, when no word took it (a device path).
    std::string_view word = {};
    bool wordalone = false;      // the word by itself is a whole value
    std::string_view hint = {};  // how the refusal of a value that names no road shows it
    // Reads a value of this road, for the chip the command line names (or
    // nullptr); throws bus::fault naming the value, the first bad part and
    // the accepted form. Touches no file and no device.
    opening (*parse)(const value& v, const chip::geometry* named) = nullptr;
    // For EEPIO_PORT unset: the road's device when there is one, nullptr
    // when there is none to say anything of; null for a road never taken
    // unnamed. Throws bus::fault with one line when it cannot be had.
    std::unique_ptr<bus::seam> (*find)(machine& m) = nullptr;
    // What else to check when no chip answers on it, as a clause for the
    // line that says so; empty when there is nothing more to say.
    std::string_view nochip = {};
    std::span<const usbid> ids = {};
};

}  // namespace roads
