#include "app/probe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "app/stop.h"
#include "chip/chip.h"
#include "whole/probe.h"

namespace app {
namespace {

// "93C46" of 93c46 and of 93c46x8.
std::string part(const chip::geometry& g) {
    std::string n(g.name.substr(0, g.name.find('x')));
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

// "a 93C56 or 93C66 in 16-bit organisation", and the EEPIO_CHIP values.
std::string fits(const std::vector<const chip::geometry*>& gs, std::string* values) {
    std::string parts;
    for (const chip::geometry* g : gs) {
        parts += (parts.empty() ? "" : " or ") + part(*g);
        if (values) *values += (values->empty() ? "" : " or ") + std::string(g->name);
    }
    return "a " + parts + " in " + std::to_string(gs.front()->org) + "-bit organisation";
}

// The mismatch line for a chip that took took address bits and is one of gs.
std::string mismatch(int took, const std::vector<const chip::geometry*>& gs, bool option) {
    const std::string head = "the chip answered after " + std::to_string(took) + " address bits";
    if (gs.empty()) return head + ", which no 93C46 to 93C86 takes (check the cable and ORG)";
    std::string values;
    std::string which = fits(gs, &values);
    return head + ": " + which + (option ? "; use -c " : "; set EEPIO_CHIP=") + values;
}

}  // namespace

std::string mismatch(int took, bool option) { return mismatch(took, whole::taking(took), option); }

int probe(bus::seam& seam, const chip::geometry& named, const std::function<bool()>& release, bool option) {
    std::fprintf(stderr, "probe: road %s\n", seam.name().c_str());
    const whole::probed p = whole::probe(seam, {.stop = &stopsignal});
    const chip::readfound& h = p.read;
    const auto& gs = p.members;
    // The chips it can be: those that take its address bits, or the larger
    // alone when the halves tell it. Every read is done before the first
    // finding is told.
    const bool two = h.addressbits && gs.size() == 2;
    const bool alike = two && whole::halvesalike(seam, *gs.back(), {.stop = &stopsignal});
    if (h.addressbits && !release()) return 2;
    std::fprintf(stderr, "%s\n",
                 h.idlehigh
                     ? "probe: DO reads high while the chip is deselected: the port's pull-up holds it"
                     : "probe: DO reads low while the chip is deselected: the board pulls it low, or it is stuck low");
    if (!h.addressbits) {
        const std::string more = seam.nochip();
        if (h.answered())
            std::fprintf(stderr,
                         "probe: DO was low from the first address bit on: no chip can be told on a line held low"
                         " (check %s and the cable)\n",
                         seam.dopin().c_str());
        else
            std::fprintf(stderr,
                         "probe: no chip answered a read: DO stayed high where any chip sends its dummy 0 (check the"
                         " cable, the chip's supply, %s and ORG%s%s)\n",
                         seam.dopin().c_str(), more.empty() ? "" : "; ", more.c_str());
        return 2;
    }
    if (gs.empty()) {
        std::fprintf(stderr, "probe: %s\n", mismatch(h.addressbits, option).c_str());
        return 0;
    }
    std::fprintf(stderr, "probe: a chip answered after %d address bits: %s\n", h.addressbits,
                 fits(gs, nullptr).c_str());
    std::vector<const chip::geometry*> found = gs;
    if (two) {
        const chip::geometry& big = *gs.back();
        if (alike)
            std::fprintf(stderr, "probe: the two halves read alike: a %s, or a %s holding the same data twice\n",
                         part(*gs.front()).c_str(), part(big).c_str());
        else std::fprintf(stderr, "probe: the two halves differ: a %s\n", part(big).c_str());
        if (!alike) found = {&big};
    }
    if (std::ranges::find(found, named, [](const chip::geometry* g) { return *g; }) == found.end())
        std::fprintf(stderr, "probe: %s\n", mismatch(h.addressbits, found, option).c_str());
    // The family word of each chip it can be, and the names its makers
    // print on it, any of which --chip takes.
    for (const chip::geometry* g : found)
        std::fprintf(stderr, "probe: --chip=%s names it, and so does any name printed on a %s%s: %s\n",
                     std::string(g->name).c_str(), part(*g).c_str(), g->org == 8 ? " with x8 after it" : "",
                     chip::partnames(*g).c_str());
    return 0;
}

}  // namespace app
