/*
 * Finds which family member is attached by reading alone: probe() reads cell 0 in the widest
 * member's framing, taking() turns the address bits seen into candidates, and halvesalike()
 * compares the halves of a larger candidate.
 */
#include "whole/probe.h"

namespace whole {
namespace {

// The chip that takes the most address bits: a read framed for it lets any
// member answer within its address field.
const chip::geometry& widest() {
    const chip::geometry* w = &chip::family.front();
    for (const chip::geometry& g : chip::family) {
        // Strictly greater, so among members with equal address bits the first in the family is
        // kept.
        if (g.addrbits > w->addrbits) w = &g;
    }
    return *w;
}

}  // namespace

std::vector<const chip::geometry*> taking(int bits) {
    std::vector<const chip::geometry*> found;
    for (const chip::geometry& g : chip::family) {
        if (g.addrbits == bits) found.push_back(&g);
    }
    return found;
}

probed probe(bus::seam& seam, const options& o) {
    std::uint8_t hb = 0, lb = 0;
    chip::checkstop(o.stop, 0);
    probed p;
    p.read = chip::getword(seam, 0, hb, lb, widest());
    if (p.read.addressbits) p.members = taking(p.read.addressbits);
    return p;
}

bool halvesalike(bus::seam& seam, const chip::geometry& big, const options& o) {
    bool alike = true;
    for (int i = 0; i < big.cells / 2; ++i) {
        std::uint8_t h1 = 0, l1 = 0, h2 = 0, l2 = 0;
        chip::checkstop(o.stop, 0);
        chip::getword(seam, static_cast<std::int16_t>(i), h1, l1, big);
        chip::checkstop(o.stop, 0);
        chip::getword(seam, static_cast<std::int16_t>(i + big.cells / 2), h2, l2, big);
        // A mismatch does not end the loop: unless stopped, it makes the same reads either way.
        // With 128 cells, cell 0 is compared with cell 64.
        if (h1 != h2 || l1 != l2) alike = false;
    }
    chip::checkstop(o.stop, 0);
    return alike;
}

}  // namespace whole
