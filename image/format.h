#pragma once
// The chip image: the chip's cells in address order, no header, no trailer,
// every byte as it is. In 16-bit organisation each word takes two bytes, its
// low byte first unless the order says high byte first; in 8-bit
// organisation each cell is one byte, whatever the order. The image of a
// 93C66 with ORG high is 512 bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "chip/geometry.h"

namespace image {

// The byte order of a word of the image: low byte first, or high byte
// first as images from some other tools are.
enum class order { little, big };

// The image of cells, g.cells of them.
std::vector<std::uint8_t> encode(const chip::geometry& g, std::span<const std::uint16_t> cells,
                                 order o = order::little);

// The cells that the image in bytes holds. Bytes past the end of a short
// image count as 0xFF (so an empty one is an erased chip); bytes past
// g.bytes() are ignored.
std::vector<std::uint16_t> decode(const chip::geometry& g, std::span<const std::uint8_t> bytes,
                                  order o = order::little);

}  // namespace image
