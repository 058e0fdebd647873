// The smallest loop over the ticks of a run, kept apart from the benchmarks
// so that the compiler knows no more of the machine it is given than a road
// does: each access is the same call as the direct road's on a stand-in.

#include "bench/bare.h"

namespace bench {

void bareloop(roads::os& port, const std::uint8_t* bytes, std::uint8_t* status, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        port.outb(bytes[i], 0x378);
        status[i] = port.inb(0x379);
    }
}

}  // namespace bench
