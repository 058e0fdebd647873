#include "chip/chip.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "bus/wire.h"

namespace chip {
namespace {

using bus::idlerun;
using bus::selectrun;
using bus::sendbit;

// The address field goes out most significant bit first, as wide as the
// chip takes it; the bits of pos above it do not reach the chip. Returns the
// tick of each slot's sample, in order.
std::array<bus::tickno, 16> sendaddress(bus::op& o, const geometry& g, std::int16_t pos) {
    const auto a = static_cast<std::uint16_t>(pos);
    std::array<bus::tickno, 16> at{};
    for (int k = g.addrbits - 1, slot = 0; k >= 0; --k, ++slot)
        at[static_cast<std::size_t>(slot)] = sendbit(o, ((a >> k) & 1U) != 0);
    return at;
}

}  // namespace

namespace {

// A READ queued in a run: where its samples are.
struct queuedread {
    bus::tickno idle;     // the first tick of its first idle run
    bus::tickno address;  // the sample of its first address slot
};

// Queues a whole READ of cell pos, slot by slot: an operation of its own,
// from a deselected chip to a deselected chip.
queuedread readbyslots(bus::op& o, std::int16_t pos, const geometry& g) {
    queuedread r{};
    r.idle = idlerun(o);
    selectrun(o);
    // start bit, then opcode 10
    bus::sendfield(o, 0b110, 3);
    r.address = bus::sendfield(o, static_cast<std::uint16_t>(pos), g.addrbits);
    bus::readfield(o, g.org);
    idlerun(o);
    return r;
}

// A run's worth of nothing: the patterns of a READ are queued on it once,
// and never carried.
class noseam final : public bus::seam {
public:
    void carry(bus::tickrun&) override {}
};

// The ticks of a READ of address 0 on a chip of g's address and data bits,
// and the samples among them, kept for the chip read last: a READ of another
// address differs only in DI through its address slots. A read is a few
// hundred ticks, and copying them whole costs less than making them slot by
// slot: the program's own part of each tick stays small beside the port's.
struct readwave {
    int addrbits = -1, org = -1;
    std::vector<std::uint8_t> bytes;     // 16 more than the ticks, for a copy by words
    std::vector<std::uint32_t> sampled;  // counted from the first tick
    std::int32_t address = 0;            // the first tick of the address field
};

const readwave& wavefor(const geometry& g) {
    thread_local readwave w;
    if (w.addrbits == g.addrbits && w.org == g.org) return w;
    noseam none;
    bus::op o{none};
    const queuedread r = readbyslots(o, 0, g);
    w.bytes.assign(o.run.lines(), o.run.lines() + o.run.size());
    w.bytes.resize(w.bytes.size() + 16);
    w.sampled.assign(o.run.sampled().begin(), o.run.sampled().end());
    w.address = r.address.n - 4;
    w.addrbits = g.addrbits;
    w.org = g.org;
    return w;
}

// The six bytes of an address slot that sends bit, then the first two of
// the slot after it (CS high, SK low, DI low: the next address slot, which
// writes its own over them, or the first read slot), as a word of eight in
// memory order. Stored without a load, one slot after the other.
constexpr std::uint64_t addressslot(bool bit) {
    const auto base = static_cast<std::uint8_t>(bus::cs.mask | (bit ? bus::di.mask : 0));
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t b = i >= bus::slotticks ? bus::cs.mask : i >= 3 ? base | bus::sk.mask : base;
        w |= std::endian::native == std::endian::little ? b << (8 * i) : b << (8 * (7 - i));
    }
    return w;
}

// Queues a whole READ of cell pos, as readbyslots would, tick for tick.
queuedread queueread(bus::op& o, std::int16_t pos, const geometry& g) {
    if (o.basetick % bus::slotticks != 0) return readbyslots(o, pos, g);
    const readwave& w = wavefor(g);
    const std::int32_t first = o.basetick;
    std::uint8_t* at = bus::block(o, w.bytes.data(), w.bytes.size() - 16, w.sampled) + w.address;
    const auto a = static_cast<std::uint32_t>(static_cast<std::uint16_t>(pos));
    constexpr std::uint64_t one = addressslot(true), zero = addressslot(false);
    for (int k = g.addrbits - 1; k >= 0; --k, at += bus::slotticks) {
        const std::uint64_t slot = ((a >> k) & 1U) != 0 ? one : zero;
        std::memcpy(at, &slot, sizeof slot);
    }
    return {{first}, {first + w.address + 4}};
}

// What the chip answered a READ queued at r, once its run has gone out;
// high is readfound::high, the operation's. The answer is made whole at the
// end, from values of its own, never field by field in memory and then read
// back whole.
[[gnu::always_inline]] inline readfound hear(const bus::op& o, const queuedread& r, const geometry& g, std::uint8_t& hb,
                                             std::uint8_t& lb, bool high) {
    const bool idlehigh = (bus::orstatus(o, r.idle, bus::runticks) & bus::dout.mask) != 0;
    // DO at the samples of the address and the data slots, the first address
    // slot in the top bit.
    const int slots = g.addrbits + g.org;
    const std::uint32_t line = bus::samples(o, r.address, slots);
    auto at = [&](int slot) { return ((line >> (slots - 1 - slot)) & 1U) != 0; };
    // The chip puts its dummy 0 on DO at the edge of its last address bit,
    // so it is there at the sample of that slot; the first data bit follows
    // at the rising edge of the first read slot.
    const bool dummy = !at(g.addrbits - 1);
    // Until its dummy 0, DO is released and reads 1: the first slot with DO
    // low, address or data, tells how many address bits the chip took.
    const std::uint32_t low = ~line & ((1U << slots) - 1);
    const int took = at(0) && low != 0 ? std::countl_zero(low) - (31 - slots) : 0;
    // The first data sample is the cell's top bit, the last its bit 0.
    const auto cell = static_cast<std::uint16_t>(line & ((1U << g.org) - 1));
    lb = static_cast<std::uint8_t>(cell & 0xFFU);
    hb = static_cast<std::uint8_t>(cell >> 8);
    return {dummy, took, idlehigh, high};
}

// The ticks of one READ: two idle runs, a select run, the start bit and
// opcode, the address field and the read slots.
int readticks(const geometry& g) { return 3 * bus::runticks + bus::slotticks * (3 + g.addrbits + g.org); }

}  // namespace

readfound getword(bus::seam& seam, std::int16_t pos, std::uint8_t& hb, std::uint8_t& lb, const geometry& g) {
    bus::op o{seam};
    const queuedread r = queueread(o, pos, g);
    // The whole read is known in advance: it goes out as one run, and what
    // the chip answered is read from it afterwards.
    bus::carry(o);
    return hear(o, r, g, hb, lb, o.sawhigh());
}

void getwords(bus::seam& seam, int first, int n, const geometry& g, const eachword& each) {
    bus::op o{seam};
    std::vector<queuedread> reads;
    reads.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) reads.push_back(queueread(o, static_cast<std::int16_t>(first + k), g));
    bus::carry(o);
    for (int k = 0; k < n; ++k) {
        std::uint8_t hb = 0, lb = 0;
        const queuedread& r = reads[static_cast<std::size_t>(k)];
        const bool high = (bus::orstatus(o, r.idle, readticks(g)) & bus::dout.mask) != 0;
        const readfound h = hear(o, r, g, hb, lb, high);
        each(first + k, hb, lb, h);
    }
}

writefound setword(bus::seam& seam, std::int16_t pos, std::uint8_t hb, std::uint8_t lb, const geometry& g) {
    std::array<std::uint8_t, 16> bits{};
    for (int k = 0; k < 8; ++k) bits[static_cast<std::size_t>(k)] = (static_cast<unsigned>(lb) >> k) & 1U;
    for (int k = 8; k < 16; ++k) bits[static_cast<std::size_t>(k)] = (static_cast<unsigned>(hb) >> (k - 8)) & 1U;
    bus::op o{seam};

    idlerun(o);
    selectrun(o);
    // EWEN: start, opcode 00, an address field of all ones (its first two
    // bits say EWEN, the rest are don't care). CS drops at the very next
    // tick.
    sendbit(o, true);
    sendbit(o, false);
    sendbit(o, false);
    for (int k = 0; k < g.addrbits; ++k) sendbit(o, true);
    // 1000 idle runs: a pause of 30000 ticks before the first programming
    // instruction.
    for (int k = 0; k < 1000; ++k) idlerun(o);

    selectrun(o);
    // ERASE: start, opcode 11, the address. The cycle starts when CS falls
    // after the select run; the wait raises CS again so that DO shows
    // busy/ready.
    sendbit(o, true);
    sendbit(o, true);
    sendbit(o, true);
    sendaddress(o, g, pos);
    selectrun(o);
    idlerun(o);
    writefound h;
    const bus::waited erased = bus::waitready(o);
    h.erase = {erased.started, !erased.ready};

    // WRITE follows the last poll with CS still high: its start bit clears
    // the ready display.
    sendbit(o, true);
    sendbit(o, false);
    sendbit(o, true);
    sendaddress(o, g, pos);
    for (int k = g.org - 1; k >= 0; --k) sendbit(o, bits[static_cast<std::size_t>(k)] != 0);
    idlerun(o);
    const bus::waited written = bus::waitready(o);  // a write that never gets ready goes on silently
    h.write = {written.started, !written.ready};

    selectrun(o);
    // EWDS: start, opcode 00, an address field of all zeros.
    sendbit(o, true);
    for (int k = 0; k < 2 + g.addrbits; ++k) sendbit(o, false);
    selectrun(o);
    idlerun(o);
    bus::carry(o);
    h.high = o.sawhigh();
    return h;
}

namespace {

// The wait after a programming instruction whose CS has just dropped, and
// the idle run that deselects the chip after it.
bus::waited waitcycle(bus::op& o) {
    idlerun(o);
    const bus::waited w = bus::waitready(o);
    idlerun(o);
    bus::carry(o);
    return w;
}

}  // namespace

sentfound enable(bus::seam& seam, const geometry& g) {
    bus::op o{seam};
    idlerun(o);
    selectrun(o);
    bus::sendfield(o, 0b100, 3);
    bus::sendfield(o, (1U << g.addrbits) - 1, g.addrbits);
    idlerun(o);
    bus::carry(o);
    return {o.sawhigh()};
}

sentfound disable(bus::seam& seam, const geometry& g) {
    bus::op o{seam};
    idlerun(o);
    selectrun(o);
    bus::sendfield(o, 0b100, 3);
    bus::sendfield(o, 0, g.addrbits);
    selectrun(o);
    idlerun(o);
    bus::carry(o);
    return {o.sawhigh()};
}

cyclefound writecell(bus::seam& seam, std::int16_t pos, std::uint8_t hb, std::uint8_t lb, const geometry& g) {
    bus::op o{seam};
    idlerun(o);
    selectrun(o);
    bus::sendfield(o, 0b101, 3);
    sendaddress(o, g, pos);
    const auto cell = static_cast<std::uint32_t>(hb << 8 | lb) & g.erased();
    bus::sendfield(o, cell, g.org);
    const bus::waited w = waitcycle(o);
    return {w.started, !w.ready};
}

cyclefound erasecell(bus::seam& seam, std::int16_t pos, const geometry& g) {
    bus::op o{seam};
    idlerun(o);
    selectrun(o);
    bus::sendfield(o, 0b111, 3);
    sendaddress(o, g, pos);
    const bus::waited w = waitcycle(o);
    return {w.started, !w.ready};
}

}  // namespace chip
