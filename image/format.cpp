#include "image/format.h"

namespace image {

std::vector<std::uint8_t> encode(const chip::geometry& g, std::span<const std::uint16_t> cells, order o) {
    std::vector<std::uint8_t> b;
    b.reserve(static_cast<std::size_t>(g.bytes()));
    const bool big = o == order::big && g.org == 16;
    for (std::uint16_t c : cells) {
        const auto lb = static_cast<std::uint8_t>(c & 0xFF), hb = static_cast<std::uint8_t>(c >> 8);
        if (g.org == 8) {
            b.push_back(lb);
        } else {
            b.push_back(big ? hb : lb);
            b.push_back(big ? lb : hb);
        }
    }
    return b;
}

std::vector<std::uint16_t> decode(const chip::geometry& g, std::span<const std::uint8_t> bytes, order o) {
    auto at = [&](std::size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0xFFU; };
    const auto step = static_cast<std::size_t>(g.org / 8);
    const bool big = o == order::big && step == 2;
    std::vector<std::uint16_t> cells(static_cast<std::size_t>(g.cells));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        unsigned v = at(step * i);
        if (step == 2) v = big ? v << 8 | at(step * i + 1) : v | at(step * i + 1) << 8;
        cells[i] = static_cast<std::uint16_t>(v);
    }
    return cells;
}

}  // namespace image
