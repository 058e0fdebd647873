#include "image/hint.h"

#include <utility>
#include <vector>

namespace image {
namespace {

int matching(std::span<const std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] == b[i];
    return n;
}

}  // namespace

mistake guess(const chip::geometry& g, std::span<const std::uint16_t> chip, std::span<const std::uint8_t> file,
              order o) {
    const int half = g.cells / 2;
    if (matching(chip, decode(g, file, o)) >= g.cells - half) return mistake::none;
    // The file's bytes with each pair swapped: in 16-bit organisation the
    // other byte order of its words; in 8-bit the pairing of a 16-bit image
    // taken high byte first where the chip's bytes go low byte first, or the
    // reverse.
    std::vector<std::uint8_t> turned(file.begin(), file.end());
    if (turned.size() % 2) turned.push_back(0xFF);
    for (std::size_t i = 0; i + 1 < turned.size(); i += 2) std::swap(turned[i], turned[i + 1]);
    if (matching(chip, decode(g, turned, o)) <= half) return mistake::none;
    return g.org == 16 ? mistake::swapped : mistake::otherorg;
}

}  // namespace image
