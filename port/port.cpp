#include "port/port.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace port {
namespace {

// The storage of the last operation's run, for the next: one operation at a
// time, so a whole save or load allocates nothing after its first read.
thread_local tickrun spare;

// A run that has gone out is done with: the next tick starts a new one.
}  // namespace

void fresh(op& o) {
    o.run.clear();
    o.runstart = o.basetick;
    o.carried = false;
}

op::op(port::seam& s) : seam(s), run(std::move(spare)) { run.clear(); }

op::~op() { spare = std::move(run); }

tickno queue(op& o, bool select, bool datain, int n, bool wanted) {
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
    if (wanted) o.run.mark(static_cast<std::uint32_t>(last.n - o.runstart));
    return last;
}

void carry(op& o) {
    if (o.carried) return;
    o.carried = true;
    if (o.run.size() == 0) return;
    o.seam.carry(o.run);
    const std::uint8_t* status = o.run.status();
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < o.run.size(); ++i) seen |= status[i];
    o.seen |= seen;
}

std::uint8_t seenin(const op& o, tickno from, int n) {
    const std::uint8_t* status = o.run.status() + (from.n - o.runstart);
    std::uint8_t seen = 0;
    for (int k = 0; k < n; ++k) seen |= status[k];
    return seen;
}

std::uint8_t tick(op& o, bool select, bool datain) {
    const tickno t = queue(o, select, datain, 1, true);
    carry(o);
    return status(o, t);
}

tickno offphase(op& o, bool select, bool datain, int n, int sample) {
    const tickno first{o.basetick};
    if (sample > 0) queue(o, select, datain, sample, false);
    if (sample >= 0) queue(o, select, datain, 1, true);
    queue(o, select, datain, n - std::max(sample, -1) - 1, false);
    return {first.n + sample};
}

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
