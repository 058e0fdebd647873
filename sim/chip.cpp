#include "sim/chip.h"

#include "port/port.h"

namespace sim {

namespace {

// Where the chip is within one selection (CS high).
enum class phase : std::uint8_t {
    idle,  // no start bit yet: rising edges with DI low are ignored
    head,  // taking in the opcode and the address, MSB first
    data,  // taking in the sixteen data bits of WRITE or WRAL
    read,  // READ: the cells go out on DO, one bit per rising edge
    done,  // a whole instruction is in: further clocks are ignored
};

enum class instr : std::uint8_t { read, write, erase, ewen, ewds, eral, wral };

constexpr int headbits = 10;             // opcode and address after the start bit
constexpr int databits = headbits + 16;  // and the data of WRITE or WRAL

// The instruction in the ten bits after the start bit (opcode in bits 9 and
// 8, address in bits 7 to 0); of opcode 00 the two top address bits say which.
instr decode(std::uint32_t head) {
    switch ((head >> 8) & 3) {
    case 2: return instr::read;
    case 1: return instr::write;
    case 3: return instr::erase;
    default: break;
    }
    switch ((head >> 6) & 3) {
    case 3: return instr::ewen;
    case 2: return instr::eral;
    case 1: return instr::wral;
    default: return instr::ewds;
    }
}

}  // namespace

struct chip::state {
    explicit state(const config& c) : conf(c) {}

    config conf;
    std::int64_t now = -1;      // the tick in progress, -1 before the first out()
    std::int64_t readyat = -1;  // the first tick after the programming cycle
    bool cs = false;            // CS and SK as last written; power-up reads as deselected
    bool sk = false;
    bool latch = false;  // write enable, off at power-up
    bool status = false;  // DO shows ready/busy: CS rose, no start bit since
    bool deaf = false;    // the start bit came while busy: the instruction counts for nothing
    phase at = phase::idle;
    instr kind = instr::read;
    int nbits = 0;           // bits taken in after the start bit
    std::uint32_t bits = 0;  // those bits, the latest in bit 0
    bool dbit = true;        // DO during a read
    std::uint8_t rpos = 0;   // the word going out; wraps from 255 to 0
    int rleft = 0;           // its bits still to go out
    std::uint32_t noise = 0x2545f491;  // the other status bits

    bool busy() const { return now < readyat; }

    // A rising SK edge with CS high; DI is the bit it samples.
    void edge(std::array<std::uint16_t, 256>& mem, bool di) {
        switch (at) {
        case phase::idle:
            if (!di) return;
            status = false;
            deaf = busy();
            at = phase::head;
            nbits = 0;
            bits = 0;
            return;
        case phase::head:
        case phase::data:
            bits = (bits << 1) | (di ? 1U : 0U);
            ++nbits;
            if (nbits == headbits) {
                kind = decode(bits);
                head();
            } else if (nbits == databits) {
                at = phase::done;
            }
            return;
        case phase::read:
            if (rleft == 0) {
                ++rpos;
                rleft = 16;
            }
            --rleft;
            dbit = ((mem[rpos] >> rleft) & 1U) != 0;
            return;
        case phase::done:
            return;
        }
    }

    // The opcode and address are in.
    void head() {
        at = phase::done;
        if (deaf) return;
        switch (kind) {
        case instr::read:
            // The edge that clocked A0 drives the dummy 0; the next one D15.
            at = phase::read;
            dbit = false;
            rpos = static_cast<std::uint8_t>(bits);
            rleft = 16;
            return;
        case instr::write:
        case instr::wral: at = phase::data; return;
        case instr::ewen: latch = true; return;
        case instr::ewds: latch = false; return;
        case instr::erase:
        case instr::eral: return;
        }
    }

    // CS fell. A whole ERASE, WRITE, ERAL or WRAL starts its cycle now; an
    // instruction cut short does nothing.
    void deselect(std::array<std::uint16_t, 256>& mem) {
        if (at == phase::done && !deaf && latch) {
            std::uint8_t pos = static_cast<std::uint8_t>(bits >> (nbits == databits ? 16 : 0));
            std::uint16_t word = static_cast<std::uint16_t>(bits);
            switch (kind) {
            case instr::erase: mem[pos] = 0xFFFF; break;
            case instr::eral: mem.fill(0xFFFF); break;
            case instr::write: mem[pos] = word; break;
            case instr::wral: mem.fill(word); break;
            default: return reset();
            }
            bool erase = kind == instr::erase || kind == instr::eral;
            readyat = now + (erase ? conf.busyerase : conf.busywrite);
        }
        reset();
    }

    // Deselected: DO back to high impedance, ready for the next start bit.
    void reset() {
        at = phase::idle;
        status = false;
    }

    bool dout() const {
        switch (conf.wire) {
        case wiring::open: return true;
        case wiring::dolow: return false;
        case wiring::chip: break;
        }
        if (at == phase::read) return dbit;
        if (status) return !busy();
        return true;  // high impedance: the port's pull-up
    }
};

chip::chip(const config& c) : s(std::make_unique<state>(c)) { mem.fill(0xFFFF); }

chip::~chip() = default;

void chip::out(std::uint8_t w) {
    state& t = *s;
    ++t.now;
    bool cs = (w & port::cs.mask) != 0;
    bool sk = (w & port::sk.mask) != 0;
    if (t.conf.wire == wiring::open) {
        t.cs = cs;  // nothing on the far end of the cable
        return;
    }
    if (!cs) {
        if (t.cs) t.deselect(mem);
        t.cs = false;
        t.sk = sk;
        return;
    }
    if (!t.cs) {
        // CS rose after at least one tick low: DO shows ready/busy until the
        // start bit.
        t.cs = true;
        t.status = true;
    }
    if (sk && !t.sk) t.edge(mem, (w & port::di.mask) != 0);
    t.sk = sk;
}

std::uint8_t chip::in() {
    // xorshift32: the bits around DO change on every read, so that code
    // reading anything but bit 5 gets garbage.
    std::uint32_t& x = s->noise;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::uint8_t other = static_cast<std::uint8_t>(x & ~std::uint32_t{port::dO.mask});
    return s->dout() ? static_cast<std::uint8_t>(other | port::dO.mask) : other;
}

bool chip::dout() const { return s->dout(); }

bool chip::selected() const { return s->cs; }

bool chip::enabled() const { return s->latch; }

bool chip::busy() const { return s->busy(); }

}  // namespace sim
