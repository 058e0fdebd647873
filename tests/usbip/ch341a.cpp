#include "tests/usbip/ch341a.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bus/wire.h"

namespace usbip {

namespace {

constexpr std::uint16_t vid = 0x1a86, pid = 0x5512, bcd = 0x0304;
constexpr std::size_t packetsize = 32;
constexpr int streamep = 2;

constexpr std::uint8_t stream = 0xAB, end = 0x20;
constexpr std::uint8_t kind = 0xC0;  // the top two bits of a sub-command
constexpr std::uint8_t direction = 0x40, drive = 0x80, wait = 0xC0, sample = 0x00;

// The adapter's wiring.
constexpr std::uint8_t cspin = 0x01, skpin = 0x08, dipin = 0x20, dopin = 0x80;
constexpr std::uint8_t outputs = 0x3F;  // D0..D5 can drive; D6 and D7 are inputs

std::string hex(std::uint8_t b) {
    char h[8];
    std::snprintf(h, sizeof h, "0x%02x", b);
    return h;
}

}  // namespace

ch341a::ch341a(chipwire& w) : wire(w) {
    desc.device = {18, 1, 0, 0, 0xFF, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    put16(desc.device, 2, 0x0110);
    put16(desc.device, 8, vid);
    put16(desc.device, 10, pid);
    put16(desc.device, 12, bcd);
    desc.config = {
        9, 2, 39, 0, 1, 1, 0, 0x80, 0x31,  // one interface, bus-powered, 98 mA
        9, 4, 0, 0, 3, 0xFF, 0x01, 0x02, 0,  // vendor-specific, three endpoints
        7, 5, 0x82, 2, 32, 0, 0,             // bulk IN 2
        7, 5, 0x02, 2, 32, 0, 0,             // bulk OUT 2
        7, 5, 0x81, 3, 8, 0, 1,              // interrupt IN 1, every frame
    };
    desc.strings = {"USB UART-LPT"};
}

int ch341a::control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) {
    (void)out, (void)in;
    if (s.vendor()) ++asked[s.request];
    return stall;
}

std::uint8_t ch341a::lines() const {
    const std::uint8_t d = lvls & dirs;
    std::uint8_t l = 0;
    if (d & cspin) l |= bus::cs.mask;
    if (d & skpin) l |= bus::sk.mask;
    if (d & dipin) l |= bus::di.mask;
    return l;
}

std::uint8_t ch341a::pins() {
    auto p = static_cast<std::uint8_t>((lvls & dirs) | (~dirs & outputs) | 0x40U);
    if (wire.look()) p |= dopin;
    return p;
}

void ch341a::packet(std::span<const std::uint8_t> p) {
    std::vector<std::uint8_t> reply;
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] != stream) {
            wire.foreign("command " + hex(p[i]) + ": not the UIO stream");
            break;
        }
        for (++i; i < p.size(); ++i) {
            const std::uint8_t b = p[i];
            if (b == end) {
                ++i;
                break;
            }
            switch (b & kind) {
            case direction:
                dirs = b & outputs;
                wire.set(lines());
                continue;
            case drive:
                lvls = b & outputs;
                wire.set(lines());
                continue;
            case wait: wire.wait(b & 0x3FU); continue;
            default: break;
            }
            if (b == sample) {
                reply.push_back(pins());
                continue;
            }
            wire.foreign("UIO sub-command " + hex(b) + ": none the programmer knows");
            i = p.size();
        }
    }
    // The programmer carries a packet out whole, its waits included, before
    // it takes the next: the chip has had those microseconds by then, and a
    // cycle on its own clock starts when CS fell, not when the next packet
    // comes.
    wire.settle();
    if (!reply.empty()) replies.push_back(std::move(reply));
}

int ch341a::bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) {
    if (ep != streamep) return stall;
    for (std::size_t at = 0; at < data.size() && !wire.gone(); at += packetsize)
        packet(data.subspan(at, std::min(packetsize, data.size() - at)));
    taken += data.size();
    return done;
}

int ch341a::bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
                   clock::time_point& again) {
    (void)now;
    if (ep == 1) return later;  // the interrupt endpoint: nothing to report, ever
    if (ep != streamep) return stall;
    if (replies.empty()) {
        again = clock::time_point::max();
        return later;
    }
    std::vector<std::uint8_t>& front = replies.front();
    const std::size_t n = std::min(max, front.size());
    in.insert(in.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) replies.pop_front();
    return done;
}

}  // namespace usbip
