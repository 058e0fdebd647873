#pragma once
// The whole-chip operations as the tests call them: the save and load on an
// image file named, the file made ready as the front end makes it
// (image/file.h), in raw bytes, low byte first, then the operation; a
// program with nothing between its first read and its writes.

#include <cstdint>
#include <vector>

#include "bus/seam.h"
#include "chip/geometry.h"
#include "chip/stop.h"
#include "files/disk.h"
#include "image/file.h"
#include "whole/load.h"
#include "whole/program.h"
#include "whole/read.h"

namespace test {

inline whole::saved saveto(bus::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
                           files::disk& d = files::realdisk(), chip::stopflag stop = nullptr) {
    image::file out(image::file::save, filename, g, d, std::nullopt, stop);
    return whole::saveto(seam, out, nullptr, g, {.stop = stop});
}

inline whole::loaded loadfrom(bus::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
                              files::disk& d = files::realdisk(), const whole::eachcell& each = {},
                              chip::stopflag stop = nullptr) {
    const image::file in(image::file::load, filename, g, d, std::nullopt, stop);
    return whole::loadfrom(seam, in, g, {.stop = stop}, each);
}

// The first read, then the writes when it ended done.
inline void program(bus::seam& seam, const std::vector<std::uint16_t>& want, const chip::geometry& g,
                    whole::programmed& p, const whole::options& o = {}, const whole::onstep& step = {}) {
    whole::firstread(seam, p, g, o, step);
    if (p.how == whole::programmed::end::done) whole::writediffering(seam, want, {}, p, g, o, step);
}

}  // namespace test
