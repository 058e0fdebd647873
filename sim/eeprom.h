#pragma once
// A simulated member of the 93 family (a 93C66 x16 unless told otherwise) on
// the far end of the cable. It sees only the bytes written to the data
// register and answers only through status bit 5, as a real chip on the port
// would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chip/geometry.h"

namespace sim {

// How the simulated cable is wired.
enum class wiring {
    chip,   // a working chip
    dolow,  // DO stuck low: the chip never reports ready, reads give 0
    open,   // nothing connected: the pull-up holds DO (bit 5) at 1
};

struct config {
    ::chip::geometry member = ::chip::defaultchip;  // which member of the family, in which organisation
    std::int32_t busyerase = 1500;                  // ticks of the cycle after ERASE or ERAL
    std::int32_t busywrite = 1500;                  // ticks of the cycle after WRITE or WRAL
    wiring wire = wiring::chip;
    bool logging = false;  // keep a transcript of what the chip decodes
    // A cell that keeps its value whatever is written to it or erased (a
    // worn-out cell), -1 for none. Its cycle runs all the same.
    std::int32_t stuck = -1;
    // A cell that reads differently each time a READ sends it (a weak
    // cell, or a board that disturbs the line), -1 for none: the n-th time
    // it goes out, its value with the low bits of n flipped.
    std::int32_t unstable = -1;
    // A cycle that runs on the chip's own clock, as a real part's does: with
    // clock set and cyclens above 0, the cycle after ERASE, WRITE, ERAL or
    // WRAL lasts cyclens nanoseconds of clock() from the tick CS fell, however
    // many ticks the host makes meanwhile, instead of busyerase or busywrite
    // ticks. The clock is the wall clock on the simulated road, and the model
    // time of a stand-in that lets a round trip cost what it costs a cable.
    std::function<std::int64_t()> clock = nullptr;
    std::int64_t cyclens = 0;
};

// The pin-level model. Time advances one tick per out(). DI is taken on
// rising SK edges with CS high: the start bit is the first one with DI high,
// then the opcode, the address field (member.addrbits) and the data (member.org
// bits), MSB first; extra clocks after a whole instruction are ignored, and
// one cut short by CS falling does nothing. Opcode 00 is told apart by the
// first two bits of the address field (11 EWEN, 00 EWDS, 10 ERAL, 01 WRAL);
// the rest are don't care. Address bits above member.cellmask() are ignored.
// The edge that clocks the last address bit of a READ drives a dummy 0, each
// following one the next data bit; after the last cell the read goes on with
// the first. ERASE, WRITE, ERAL and WRAL change the cells when CS falls, if
// the latch is on, and start a cycle of busyerase or busywrite ticks from
// that tick. Once CS rises again DO shows ready (1) or busy (0) until the
// start bit or CS falling; an instruction whose start bit comes while busy is
// ignored. At the first tick after a cycle its cells are handed to kept,
// and that tick is the first to show ready: on the chip's clock, the first
// whose write comes after the cycle's end.
class eeprom {
public:
    explicit eeprom(const config& c = {});
    ~eeprom();
    eeprom(const eeprom&) = delete;
    eeprom& operator=(const eeprom&) = delete;

    void out(std::uint8_t w);  // a write of the data register
    std::uint8_t in();         // the status byte: DO in bit 5, other bits vary
    bool dout() const;         // the level of DO (1 when high impedance)

    // The cells, member.cells of them, each a word or (in 8-bit organisation)
    // a byte in its low 8 bits; all erased when new.
    std::vector<std::uint16_t> mem;

    // Called, when set, at the first tick after a programming cycle (before
    // that tick's write is taken) with the cells it programmed, first and
    // count: from then on a chip holds them whatever becomes of the command
    // (a kill, a pulled cable). mem holds them from the cycle's start.
    std::function<void(std::uint32_t first, std::uint32_t count)> kept;

    bool selected() const;  // CS as last written
    bool enabled() const;   // the write-enable latch
    bool busy() const;      // a programming cycle is running (on the chip's clock: at this moment)

    // The transcript, when config::logging is set (else empty): a line for
    // each instruction, decoded or ignored, at the tick of its start bit, and
    // for each programming cycle, from the tick CS fell to the first tick
    // ready (a cycle on the chip's clock: the first tick made after it ended,
    // and no end while it runs). Ticks count the out() calls, the first being tick 0; addresses
    // are the cells' (decimal), words and bytes are hexadecimal, four digits
    // or two. The whole of w 300 18 52:
    //   tick 63: EWEN
    //   tick 30159: ERASE 44
    //   tick 30252-31752: busy (erase)
    //   tick 31761: WRITE 44: 1234
    //   tick 31920-33420: busy (write)
    //   tick 33459: EWDS
    // and lines of the other kinds:
    //   tick 66: READ 0: 4242 4242 +3 bits   (words sent, and bits of one more)
    //   tick 90: ERAL  /  tick 90: WRAL: 4242
    //   tick 5: WRITE 44: 1234 ignored: writes disabled
    //   tick 5: ERASE 44 ignored: busy
    //   tick 5: WRITE ignored: cut short by CS after 9 of 26 bits
    //   tick 5: WRITE 127: a5   (a 93C46 in 8-bit organisation)
    const std::string& log() const;

private:
    struct state;
    std::unique_ptr<state> s;
};

}  // namespace sim
