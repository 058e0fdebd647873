#pragma once
// The whole-chip save and load on an image file named, as the tests call
// them: the file made ready as the front end makes it (image/file.h), in
// raw bytes, low byte first, then the operation.

#include "chip/geometry.h"
#include "chip/stop.h"
#include "files/disk.h"
#include "image/file.h"
#include "whole/load.h"
#include "whole/read.h"

namespace test {

inline whole::saved saveto(bus::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
                           files::disk& d = files::realdisk(), chip::stopflag stop = nullptr) {
    image::file out(image::file::save, filename, g, d, std::nullopt, stop);
    return whole::saveto(seam, out, g, image::order::little, {}, 1, nullptr, stop);
}

inline whole::loaded loadfrom(bus::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
                              files::disk& d = files::realdisk(), const whole::eachcell& each = {},
                              chip::stopflag stop = nullptr) {
    const image::file in(image::file::load, filename, g, d, std::nullopt, stop);
    return whole::loadfrom(seam, in, g, each, image::order::little, stop);
}

}  // namespace test
