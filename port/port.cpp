#include "port/port.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace port {
namespace {

// A run that has gone out is done with: the next tick starts a new one.
void fresh(op& o) {
    if (!o.carried) return;
    o.run.clear();
    o.runstart = o.basetick;
    o.carried = false;
}

// The bytes of whole periods, for the patterns that start on one (every
// pattern does: each is a multiple of six ticks long, and an operation
// starts at tick 0): three ticks with the clock low, three with it high.
template <std::uint8_t base, int n>
constexpr std::array<std::uint8_t, n> periods() {
    std::array<std::uint8_t, n> b{};
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = i % slotticks >= 3 ? base | sk.mask : base;
    return b;
}
constexpr auto idlebytes = periods<0, runticks>();
constexpr auto selectbytes = periods<cs.mask, runticks>();
constexpr auto onebytes = periods<cs.mask | di.mask, slotticks>();
constexpr auto zerobytes = periods<cs.mask, slotticks>();

// Queues whole periods of bytes; sample: the index in b of the tick whose
// status will be looked at, -1 for none. Returns the number of that tick.
template <std::size_t n>
tickno append(op& o, const std::array<std::uint8_t, n>& b, int sample) {
    fresh(o);
    const std::int32_t first = o.basetick;
    o.run.lines.insert(o.run.lines.end(), b.begin(), b.end());
    o.basetick += static_cast<std::int32_t>(n);
    if (sample >= 0) o.run.wanted.push_back(static_cast<std::uint32_t>(first + sample - o.runstart));
    return {first + sample};
}

}  // namespace

tickno queue(op& o, bool select, bool datain, int n, bool wanted) {
    fresh(o);
    const auto base = static_cast<std::uint8_t>((select ? cs.mask : 0) | (datain ? di.mask : 0));
    const auto high = static_cast<std::uint8_t>(base | sk.mask);
    std::vector<std::uint8_t>& lines = o.run.lines;
    const std::size_t at = lines.size();
    lines.resize(at + static_cast<std::size_t>(n));
    int phase = o.basetick % slotticks;
    for (std::size_t i = at; i < lines.size(); ++i) {
        lines[i] = phase >= 3 ? high : base;
        if (++phase == slotticks) phase = 0;
    }
    o.basetick += n;
    const tickno last{o.basetick - 1};
    if (wanted) o.run.wanted.push_back(static_cast<std::uint32_t>(last.n - o.runstart));
    return last;
}

void carry(op& o) {
    if (o.carried) return;
    o.carried = true;
    if (o.run.size() == 0) return;
    o.run.status.resize(o.run.size());
    o.seam.carry(o.run);
    std::uint8_t seen = 0;
    for (std::uint8_t s : o.run.status) seen |= s;
    o.seen |= seen;
}

std::uint8_t status(const op& o, tickno t) { return o.run.status.at(static_cast<std::size_t>(t.n - o.runstart)); }

std::uint8_t seenin(const op& o, tickno from, int n) {
    std::uint8_t seen = 0;
    for (int k = 0; k < n; ++k) seen |= status(o, {from.n + k});
    return seen;
}

std::uint8_t tick(op& o, bool select, bool datain) {
    const tickno t = queue(o, select, datain, 1, true);
    carry(o);
    return status(o, t);
}

tickno idlerun(op& o) {
    const tickno first{o.basetick};
    if (o.basetick % slotticks != 0) {
        queue(o, false, false, runticks - 1, false);
        queue(o, false, false, 1, true);
        return first;
    }
    append(o, idlebytes, runticks - 1);
    return first;
}

void selectrun(op& o) {
    if (o.basetick % slotticks != 0) queue(o, true, false, runticks, false);
    else append(o, selectbytes, -1);
}

tickno sendbit(op& o, bool b) {
    if (o.basetick % slotticks != 0) {
        const tickno sample = queue(o, true, b, 5, true);
        queue(o, true, b, 1, false);
        return sample;
    }
    return append(o, b ? onebytes : zerobytes, 4);
}

tickno readbit(op& o) { return sendbit(o, false); }

waited waitready(op& o) {
    carry(o);
    waited w{false, false};
    const int per = std::max(1, o.seam.pollsperrun());
    for (int timeout = 0; timeout < maxpolls;) {
        const int polls = std::min(per, maxpolls - timeout);
        const std::int32_t first = o.basetick;
        for (int k = 0; k < polls * slotticks; ++k) queue(o, true, false, 1, true);
        carry(o);
        for (int p = 0; p < polls; ++p, ++timeout) {
            for (int i = 0; i < slotticks; ++i) {
                const bool high = dout(o, {first + p * slotticks + i});
                if (timeout == 0 && !high) w.started = true;
                if (high && (timeout > 0 || i > 0)) w.ready = true;
            }
            if (w.ready) return w;
        }
    }
    return w;
}

}  // namespace port
