#include "bus/wire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace bus {
namespace {

// The storage of the last operation's run, for the next: one operation at a
// time, so a whole save or load allocates nothing after its first read.
thread_local tickrun spare;
thread_local bool sparetaken = false;

tickrun& take(bool& borrowed, tickrun& own) {
    borrowed = !sparetaken;
    sparetaken = true;
    return borrowed ? spare : own;
}

// The status bytes at status[0..n), or-ed, eight at a time.
std::uint8_t orbytes(const std::uint8_t* status, std::size_t n) {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, status + i, 8);
        seen |= eight;
    }
    for (; i < n; ++i) seen |= status[i];
    for (int shift = 32; shift >= 8; shift /= 2) seen |= seen >> shift;
    return static_cast<std::uint8_t>(seen);
}

}  // namespace

void fresh(op& o) {
    o.run.clear();
    o.runstart = o.basetick;
    o.carried = false;
}

// A second operation alive at the same time (a test's) builds its own.
op::op(bus::seam& s) : seam(s), run(take(borrowed, own)) { run.clear(); }

op::~op() {
    if (borrowed) sparetaken = false;
}

tickno queue(op& o, bool select, bool datain, int n, bool sampled) {
    if (o.carried) fresh(o);
    const auto base = static_cast<std::uint8_t>((select ? cs.mask : 0) | (datain ? di.mask : 0));
    const auto high = static_cast<std::uint8_t>(base | sk.mask);
    std::uint8_t* lines = o.run.extend(static_cast<std::size_t>(n));
    int phase = o.basetick % slotticks;
    for (int i = 0; i < n; ++i) {
        lines[i] = phase >= 3 ? high : base;
        if (++phase == slotticks) phase = 0;
    }
    o.basetick += n;
    const tickno last{o.basetick - 1};
    if (sampled) o.run.mark(static_cast<std::uint32_t>(last.n - o.runstart));
    return last;
}

void carry(op& o) {
    if (o.carried) return;
    o.carried = true;
    if (o.run.size() == 0) return;
    o.seam.carry(o.run);
    // DO high on any tick: most often one of the samples shows it (the
    // released line at the end of an idle run), and the other ticks need
    // not be looked at.
    if (o.high) return;
    const std::uint8_t* status = o.run.status();
    for (std::uint32_t t : o.run.sampled()) {
        if (status[t] & dout.mask) {
            o.high = true;
            return;
        }
    }
    o.high = (orbytes(status, o.run.size()) & dout.mask) != 0;
}

namespace {

// A field that starts off a period (after single ticks), slot by slot.
[[gnu::noinline]] tickno unalignedfield(op& o, std::uint32_t value, int n) {
    const std::int32_t first = o.basetick;
    for (int k = n - 1; k >= 0; --k) sendbit(o, ((value >> k) & 1U) != 0);
    return {first + 4};
}

// The six bytes of a slot as the first six of a word of eight in memory
// order, the last two zero.
template <std::uint8_t base>
constexpr std::uint64_t slotword() {
    std::uint64_t w = 0;
    for (int i = slotticks - 1; i >= 0; --i) {
        const std::uint64_t b = i >= 3 ? base | sk.mask : base;
        w = std::endian::native == std::endian::little ? w | b << (8 * i) : w | b << (8 * (7 - i));
    }
    return w;
}

}  // namespace

tickno sendfield(op& o, std::uint32_t value, int n) {
    if (o.carried) fresh(o);
    if (o.basetick % slotticks != 0) return unalignedfield(o, value, n);
    const std::int32_t first = o.basetick;
    // Each slot's six bytes go in as one word of eight, whose last two the
    // next slot overwrites (the run keeps room for them past its end).
    constexpr std::uint64_t one = slotword<cs.mask | di.mask>(), zero = slotword<cs.mask>();
    std::uint8_t* at = o.run.extend(static_cast<std::size_t>(n) * slotticks);
    std::uint32_t* mark = o.run.marks(static_cast<std::size_t>(n));
    auto sample = static_cast<std::uint32_t>(first + 4 - o.runstart);
    for (int k = n - 1; k >= 0; --k, at += slotticks, sample += slotticks) {
        const std::uint64_t slot = ((value >> k) & 1U) != 0 ? one : zero;
        std::memcpy(at, &slot, sizeof slot);
        *mark++ = sample;
    }
    o.basetick += n * slotticks;
    return {first + 4};
}

std::uint8_t* block(op& o, const std::uint8_t* b, std::size_t n, std::span<const std::uint32_t> sampled) {
    if (o.carried) fresh(o);
    std::uint8_t* at = o.run.extend(n);
    // Sixteen bytes at a time, inline: a call to the library's copy, which
    // takes the widest vector registers where the processor has them, can
    // slow the processor down for the port's loop that follows.
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(at + k, b + k, 16);
    const auto first = static_cast<std::uint32_t>(o.basetick - o.runstart);
    std::uint32_t* mark = o.run.marks(sampled.size());
    for (std::size_t k = 0; k < sampled.size(); ++k) mark[k] = first + sampled[k];
    o.basetick += static_cast<std::int32_t>(n);
    return at;
}

std::uint32_t samples(const op& o, tickno first, int n) {
    const std::uint8_t* status = o.run.status() + (first.n - o.runstart);
    // Each bit apart from the others, so that the loads and shifts of all
    // the samples can go at once.
    std::uint32_t bits = 0;
    constexpr int at = std::countr_zero(unsigned{dout.mask});
    for (int k = 0; k < n; ++k) bits |= ((status[slotticks * k] >> at) & 1U) << (n - 1 - k);
    return bits;
}

std::uint8_t orstatus(const op& o, tickno from, int n) {
    return orbytes(o.run.status() + (from.n - o.runstart), static_cast<std::size_t>(n));
}

std::uint8_t tick(op& o, bool select, bool datain) {
    const tickno t = queue(o, select, datain, 1, true);
    carry(o);
    return status(o, t);
}

tickno unaligned(op& o, bool select, bool datain, int n, int sample) {
    const tickno first{o.basetick};
    if (sample > 0) queue(o, select, datain, sample, false);
    if (sample >= 0) queue(o, select, datain, 1, true);
    queue(o, select, datain, n - std::max(sample, -1) - 1, false);
    return {first.n + sample};
}

waited waitready(op& o) {
    // The first polls go out in the run that holds the instruction, so that
    // the first sample comes microseconds after CS fell, however long a round
    // trip of the seam takes: a cycle shorter than a round trip would
    // otherwise be over before the first poll, and look as if it never
    // started.
    waited w{false, false};
    const int per = std::max(1, o.seam.pollsperrun());
    // On a seam with a clock the limit is a time, whatever a poll costs: a
    // road whose polls cross round trips would make 30000 of them last
    // seconds, and one whose polls come faster than a port's (the simulated
    // chip on the wall clock) would give up on a chip still in its cycle.
    // The batch that begins once the time is out is the last, and its
    // answer counts: a host that stalled for a while (a stopped job, a
    // loaded machine) has given the chip all the longer.
    const std::int64_t began = o.seam.clockns();
    for (int timeout = 0;;) {
        const bool last = began >= 0 ? o.seam.clockns() - began >= waitns : timeout + per >= maxpolls;
        const int polls = began >= 0 ? per : std::min(per, maxpolls - timeout);
        const std::int32_t first = o.basetick;
        for (int k = 0; k < polls * slotticks; ++k) queue(o, true, false, 1, true);
        carry(o);
        for (int p = 0; p < polls; ++p, ++timeout) {
            for (int i = 0; i < slotticks; ++i) {
                const bool high = dohigh(o, {first + p * slotticks + i});
                if (timeout == 0 && !high) w.started = true;
                if (high && (timeout > 0 || i > 0)) w.ready = true;
            }
            if (w.ready) return w;
        }
        if (last) return w;
    }
}

}  // namespace bus
