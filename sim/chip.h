#pragma once
// A simulated 93C66 (256 x 16) on the far end of the cable. It sees only
// the bytes written to the data register and answers only through status
// bit 5, as a real chip on the port would.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/seam.h"

namespace sim {

// How the simulated cable is wired.
enum class wiring {
    chip,   // a working chip
    dolow,  // DO stuck low: the chip never reports ready, reads give 0
    open,   // nothing connected: the pull-up holds DO (bit 5) at 1
};

struct config {
    std::int32_t busyerase = 1500;  // ticks of the cycle after ERASE or ERAL
    std::int32_t busywrite = 1500;  // ticks of the cycle after WRITE or WRAL
    wiring wire = wiring::chip;
};

// The pin-level model. Time advances one tick per out().
class chip {
public:
    explicit chip(const config& c = {});
    ~chip();
    chip(const chip&) = delete;
    chip& operator=(const chip&) = delete;

    void out(std::uint8_t w);  // a write of the data register
    std::uint8_t in();         // the status byte: DO in bit 5, other bits vary
    bool dout() const;         // the level of DO (1 when high impedance)

    std::array<std::uint16_t, 256> mem;  // the cells, all 0xFFFF when new

    bool selected() const;  // CS as last written
    bool enabled() const;   // the write-enable latch
    bool busy() const;      // a programming cycle is running

private:
    struct state;
    std::unique_ptr<state> s;
};

// What an EEPIO_PORT value for the simulated chip asks for.
struct options {
    config conf;
    std::string path;  // the chip image
};

// Reads sim[,OPTION...]:PATH. Options: busy=N (both cycle lengths, ticks,
// 1 to 10000000), dolow, open; each at most once, dolow and open not
// together. Everything after the first ':' is PATH as it stands. Throws
// port::fault naming the value and the accepted form when it is malformed.
options parse(std::string_view value);

// The seam of EEPIO_PORT=sim[,OPTION...]:PATH. The chip's cells live in
// PATH as a 512-byte image (low byte first), created as all 0xFFFF when
// absent; finish() replaces PATH atomically with the cells as they are.
// Throws port::fault with a one-line message when value is malformed or
// PATH cannot be read.
std::unique_ptr<port::seam> open(std::string_view value);

}  // namespace sim
