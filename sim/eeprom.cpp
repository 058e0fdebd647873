#include "sim/eeprom.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bus/wire.h"

namespace sim {

namespace {

// Where the chip is within one selection (CS high).
enum class phase : std::uint8_t {
    idle,  // no start bit yet: rising edges with DI low are ignored
    head,  // taking in the opcode and the address, MSB first
    data,  // taking in the data bits of WRITE or WRAL
    read,  // READ: the cells go out on DO, one bit per rising edge
    done,  // a whole instruction is in: further clocks are ignored
};

enum class instr : std::uint8_t { read, write, erase, ewen, ewds, eral, wral };
constexpr const char* mnemonics[] = {"READ", "WRITE", "ERASE", "EWEN", "EWDS", "ERAL", "WRAL"};

// The bits after the start bit, up to the last data bit, fit one register.
static_assert(std::ranges::all_of(::chip::family,
                                  [](const ::chip::geometry& g) { return 2 + g.addrbits + g.org <= 32; }));

// The instruction of an opcode; of opcode 00 the first two bits of the
// address field (sub) say which.
instr instruction(std::uint32_t opcode, std::uint32_t sub) {
    switch (opcode) {
    case 2: return instr::read;
    case 1: return instr::write;
    case 3: return instr::erase;
    default: break;
    }
    switch (sub) {
    case 3: return instr::ewen;
    case 2: return instr::eral;
    case 1: return instr::wral;
    default: return instr::ewds;
    }
}

}  // namespace

struct eeprom::state {
    explicit state(const config& c)
        : conf(c), headbits(2 + c.member.addrbits), databits(headbits + c.member.org), cellmask(c.member.cellmask()) {}

    config conf;
    int headbits;                  // opcode and address field after the start bit
    int databits;                  // and the data of WRITE or WRAL
    std::uint32_t cellmask;        // the address bits that select a cell
    std::int64_t now = -1;         // the tick in progress, -1 before the first out()
    std::int64_t readyat = -1;     // the first tick after the programming cycle
    std::int64_t readyns = 0;      // on the chip's clock: the cycle's end
    std::size_t endnote = 0;       // where the transcript wants the end tick of a cycle on the clock, 0: none
    std::uint32_t cyclefirst = 0;  // the cells that cycle programs, 0 of them once kept
    std::uint32_t cyclecells = 0;
    bool cs = false;  // CS and SK as last written; power-up reads as deselected
    bool sk = false;
    bool latch = false;   // write enable, off at power-up
    bool status = false;  // DO shows ready/busy: CS rose, no start bit since
    bool deaf = false;    // the start bit came while busy: the instruction counts for nothing
    phase at = phase::idle;
    instr doing = instr::read;         // the instruction being taken in
    int nbits = 0;                     // bits taken in after the start bit
    std::uint32_t bits = 0;            // those bits, the latest in bit 0
    std::int64_t started = 0;          // the tick of the start bit
    bool dbit = true;                  // DO during a read
    std::uint32_t rpos = 0;            // the cell going out; wraps from the last to the first
    int rleft = 0;                     // its bits still to go out
    std::uint16_t sending = 0;         // the value it goes out with
    std::uint32_t wobbles = 0;         // the times config::unstable has gone out
    std::vector<std::uint16_t> sent;   // the cells this read has sent, for the transcript
    std::int64_t rsent = 0;            // data bits sent by this read
    std::uint32_t noise = 0x2545f491;  // the other status bits
    std::string log;

    bool timed() const { return conf.cyclens > 0 && conf.clock; }
    bool busy() const { return timed() ? cyclecells != 0 && conf.clock() < readyns : now < readyat; }
    // The cycle as the tick in progress found it when its write came: on the
    // chip's clock, running until the first write after its end, which
    // hands its cells on. The status and the instructions of a tick go by
    // it, so that a chip never shows ready, nor takes an instruction, before
    // it keeps the cells of its cycle, even when the clock passes the end
    // between a tick's write and its read.
    bool running() const { return timed() ? cyclecells != 0 : now < readyat; }

    // A rising SK edge with CS high; DI is the bit it samples.
    void edge(const std::vector<std::uint16_t>& mem, bool di) {
        switch (at) {
        case phase::idle:
            if (!di) return;
            status = false;
            deaf = running();
            at = phase::head;
            nbits = 0;
            bits = 0;
            started = now;
            return;
        case phase::head:
        case phase::data:
            bits = (bits << 1) | (di ? 1U : 0U);
            ++nbits;
            if (nbits == headbits) {
                std::uint32_t opcode = bits >> conf.member.addrbits;
                doing = instruction(opcode, (bits >> (conf.member.addrbits - 2)) & 3);
                head();
            } else if (nbits == databits) {
                complete();
            }
            return;
        case phase::read:
            if (rleft == 0) {
                rpos = (rpos + 1) & cellmask;
                rleft = conf.member.org;
            }
            if (rleft == conf.member.org) {
                sending = mem[rpos];
                if (static_cast<std::int32_t>(rpos) == conf.unstable)
                    sending = static_cast<std::uint16_t>(sending ^ (++wobbles & conf.member.erased()));
                if (conf.logging) sent.push_back(sending);
            }
            --rleft;
            ++rsent;
            dbit = ((static_cast<unsigned>(sending) >> rleft) & 1U) != 0;
            return;
        case phase::done: return;
        }
    }

    // The opcode and address are in.
    void head() {
        if (doing == instr::write || doing == instr::wral) {
            at = phase::data;
            return;
        }
        complete();
        if (deaf) return;
        switch (doing) {
        case instr::read:
            // The edge that clocked A0 drives the dummy 0; the next one the
            // cell's top bit.
            at = phase::read;
            dbit = false;
            rpos = bits & cellmask;
            rleft = conf.member.org;
            rsent = 0;
            sent.clear();
            return;
        case instr::ewen: latch = true; return note(name());
        case instr::ewds: latch = false; return note(name());
        default: return;
        }
    }

    // The whole instruction is in; further clocks are ignored.
    void complete() {
        at = phase::done;
        if (deaf) note(name() + " ignored: busy");
    }

    // CS fell. A whole ERASE, WRITE, ERAL or WRAL starts its cycle now; an
    // instruction cut short does nothing.
    void deselect(std::vector<std::uint16_t>& mem) {
        if (at == phase::read) {
            noteread();
        } else if (at == phase::head || at == phase::data) {
            if (deaf) note(name() + " ignored: busy");
            else note(name() + " ignored: cut short by CS after " + cutshort());
        } else if (at == phase::done && !deaf) {
            program(mem);
        }
        at = phase::idle;
        status = false;
    }

    void program(std::vector<std::uint16_t>& mem) {
        bool erase = doing == instr::erase || doing == instr::eral;
        if (!erase && doing != instr::write && doing != instr::wral) return;
        if (!latch) return note(name() + " ignored: writes disabled");
        std::uint32_t pos = (bits >> (nbits == databits ? conf.member.org : 0)) & cellmask;
        std::uint16_t word = static_cast<std::uint16_t>(bits & conf.member.erased());
        const auto stuck = static_cast<std::size_t>(conf.stuck);
        const std::uint16_t kept = conf.stuck >= 0 ? mem[stuck] : 0;
        switch (doing) {
        case instr::erase: mem[pos] = conf.member.erased(); break;
        case instr::eral: std::ranges::fill(mem, conf.member.erased()); break;
        case instr::write: mem[pos] = word; break;
        default: std::ranges::fill(mem, word); break;
        }
        if (conf.stuck >= 0) mem[stuck] = kept;
        if (timed()) {
            readyns = conf.clock() + conf.cyclens;
            readyat = now;
        } else {
            readyat = now + (erase ? conf.busyerase : conf.busywrite);
        }
        const bool all = doing == instr::eral || doing == instr::wral;
        cyclefirst = all ? 0 : pos;
        cyclecells = all ? static_cast<std::uint32_t>(mem.size()) : 1;
        if (!conf.logging) return;
        note(name());
        log += "tick " + std::to_string(now) + "-";
        if (timed()) endnote = log.size();
        else log += std::to_string(readyat);
        log += std::string(": busy (") + (erase ? "erase" : "write") + ")\n";
    }

    bool dout() const {
        switch (conf.wire) {
        case wiring::open: return true;
        case wiring::dolow: return false;
        case wiring::chip: break;
        }
        if (at == phase::read) return dbit;
        if (status) return !running();
        return true;  // high impedance: the port's pull-up
    }

    // The transcript. Only instructions come here, never a plain tick.

    void note(const std::string& what) {
        if (conf.logging) log += "tick " + std::to_string(started) + ": " + what + "\n";
    }

    // Which instruction the bits so far make, once they tell: the opcode,
    // and for opcode 00 the two bits after it.
    bool which(instr& k) const {
        if (nbits < 2) return false;
        std::uint32_t opcode = (bits >> (nbits - 2)) & 3;
        if (opcode == 0 && nbits < 4) return false;
        k = instruction(opcode, opcode == 0 ? (bits >> (nbits - 4)) & 3 : 0);
        return true;
    }

    // The instruction as far as its bits have come in.
    std::string name() const {
        instr k{};
        if (!conf.logging) return {};
        if (!which(k)) return "instruction";
        std::string n = mnemonics[static_cast<int>(k)];
        bool addressed = k == instr::read || k == instr::write || k == instr::erase;
        if (addressed && nbits >= headbits)
            n.append(" ").append(std::to_string((bits >> (nbits - headbits)) & cellmask));
        if (nbits == databits) n.append(": ").append(hex(bits & conf.member.erased()));
        return n;
    }

    std::string cutshort() const {
        instr k{};
        std::string n = std::to_string(nbits);
        if (!which(k)) return n + (nbits == 1 ? " bit" : " bits");
        bool data = k == instr::write || k == instr::wral;
        return n + " of " + std::to_string(data ? databits : headbits) + " bits";
    }

    void noteread() {
        if (!conf.logging) return;
        std::string n = name() + ":";
        std::int64_t org = conf.member.org;
        for (std::int64_t w = 0; w < rsent / org; ++w) n.append(" ").append(hex(sent[static_cast<std::size_t>(w)]));
        if (rsent % org != 0) n.append(" +").append(std::to_string(rsent % org)).append(" bits");
        if (rsent == 0) n += " no data";
        note(n);
    }

    // A word in four hexadecimal digits, a byte in two.
    std::string hex(std::uint32_t w) const {
        static constexpr char digits[] = "0123456789abcdef";
        w &= conf.member.erased();
        std::string h(static_cast<std::size_t>(conf.member.org / 4), '0');
        for (std::size_t i = h.size(); i-- > 0; w >>= 4) h[i] = digits[w & 15];
        return h;
    }
};

eeprom::eeprom(const config& c)
    : mem(static_cast<std::size_t>(c.member.cells), c.member.erased()), s(std::make_unique<state>(c)) {}

eeprom::~eeprom() = default;

void eeprom::out(std::uint8_t w) {
    state& t = *s;
    ++t.now;
    if (t.cyclecells != 0 && (t.timed() ? !t.busy() : t.now >= t.readyat)) {
        if (t.endnote != 0) t.log.insert(std::exchange(t.endnote, 0), std::to_string(t.now));
        const std::uint32_t n = std::exchange(t.cyclecells, 0);
        if (kept) kept(t.cyclefirst, n);
    }
    bool cs = (w & bus::cs.mask) != 0;
    bool sk = (w & bus::sk.mask) != 0;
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
    if (sk && !t.sk) t.edge(mem, (w & bus::di.mask) != 0);
    t.sk = sk;
}

std::uint8_t eeprom::in() {
    // xorshift32: the bits around DO change on every read, so that code
    // reading anything but bit 5 gets garbage.
    std::uint32_t& x = s->noise;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::uint8_t other = static_cast<std::uint8_t>(x & ~std::uint32_t{bus::dout.mask});
    return s->dout() ? static_cast<std::uint8_t>(other | bus::dout.mask) : other;
}

bool eeprom::dout() const { return s->dout(); }

bool eeprom::selected() const { return s->cs; }

bool eeprom::enabled() const { return s->latch; }

bool eeprom::busy() const { return s->busy(); }

const std::string& eeprom::log() const { return s->log; }

}  // namespace sim
