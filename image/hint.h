#pragma once
// The two usual mistakes behind an image that differs from the chip in
// most cells: its words with their bytes the other way round, and an image
// of the chip taken in the other organisation.

#include <cstdint>
#include <span>

#include "chip/geometry.h"
#include "image/format.h"

namespace image {

enum class mistake {
    none,
    swapped,   // 16-bit cells: the file's words match with their two bytes swapped
    otherorg,  // 8-bit cells: the file's bytes match with each pair swapped, as a 16-bit image's would
};

// Which mistake the image file (its bytes, read in the byte order o) shows
// against the cells read from the chip g: none unless it differs from them
// in more than half of the cells and matches them, read the other way, in
// more than half.
mistake guess(const chip::geometry& g, std::span<const std::uint16_t> chip, std::span<const std::uint8_t> file,
              order o);

}  // namespace image
