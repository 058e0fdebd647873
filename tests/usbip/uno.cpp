#include "tests/usbip/uno.h"

#include <algorithm>

namespace usbip {

namespace {

constexpr std::uint16_t vid = 0x2341, pid = 0x0043, bcd = 0x0001;
constexpr int notifyep = 2, inep = 3, outep = 4;
// The firmware's line: 1 000 000 baud, 8N1.
constexpr std::uint32_t boardrate = 1000000;

// The CDC class requests (CDC 1.2, 6.2; PSTN 1.2, 6.3).
enum : std::uint8_t { setlinecoding = 0x20, getlinecoding = 0x21, setcontrollinestate = 0x22, sendbreak = 0x23 };

}  // namespace

uno::uno(unoboard& b) : board(b) {
    // CDC class, EP0 of 8 bytes; manufacturer, product and serial strings.
    desc.device = {18, 1, 0, 0, 0x02, 0, 0, 8, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
    put16(desc.device, 2, 0x0110);
    put16(desc.device, 8, vid);
    put16(desc.device, 10, pid);
    put16(desc.device, 12, bcd);
    desc.config = {
        9, 2, 62, 0, 2, 1, 0, 0x80, 50,  // two interfaces, bus-powered, 100 mA
        // Communications: abstract control model, AT commands (V.250).
        9, 4, 0, 0, 1, 0x02, 0x02, 0x01, 0,
        5, 0x24, 0x00, 0x10, 0x01,  // header, CDC 1.10
        4, 0x24, 0x02, 0x06,        // ACM: line coding and serial state, send break
        5, 0x24, 0x06, 0, 1,        // union: interface 0 controls interface 1
        7, 5, 0x80 | notifyep, 3, 8, 0, 0xFF,  // interrupt IN, 8 bytes, every 255 ms
        // Data.
        9, 4, 1, 0, 2, 0x0A, 0, 0, 0,
        7, 5, outep, 2, 64, 0, 1,          // bulk OUT
        7, 5, 0x80 | inep, 2, 64, 0, 1,    // bulk IN
    };
    put16(desc.config, 2, static_cast<std::uint16_t>(desc.config.size()));
    desc.strings = {"Arduino (www.arduino.cc)", "Arduino Uno", "EEPIOUNO"};
}

std::uint32_t uno::rate() const {
    return std::uint32_t{line[0]} | std::uint32_t{line[1]} << 8 | std::uint32_t{line[2]} << 16 | std::uint32_t{line[3]} << 24;
}

int uno::control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) {
    // Class requests to the communications interface only.
    if ((s.type & 0x7F) != 0x21 || s.index != 0) return stall;
    ++asked[s.request];
    switch (s.request) {
    case setlinecoding:
        if (s.in() || out.size() != line.size()) return stall;
        std::copy(out.begin(), out.end(), line.begin());
        return done;
    case getlinecoding:
        if (!s.in()) return stall;
        in.assign(line.begin(), line.end());
        return done;
    case setcontrollinestate:
        if (s.in()) return stall;
        if ((s.value & 1) && !(lines & 1)) {
            board.reset();
            ++resets;
        }
        lines = s.value & 3;
        return done;
    case sendbreak: return s.in() ? stall : done;
    default: return stall;
    }
}

int uno::bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) {
    if (ep != outep) return stall;
    const bool carried = rate() == boardrate && line[4] == 0 && line[5] == 0 && line[6] == 8;
    if (carried) {
        board.give(data);
        tobytes += static_cast<long>(data.size());
    } else {
        dropped += static_cast<long>(data.size());
    }
    taken += data.size();
    return done;
}

int uno::bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
                clock::time_point& again) {
    (void)now;
    if (ep == notifyep) {
        again = clock::time_point::max();
        return later;
    }
    if (ep != inep) return stall;
    const std::size_t before = in.size();
    board.take(max, in);
    if (in.size() == before) {
        again = clock::time_point::max();  // the board's wakefd says when
        return later;
    }
    frombytes += static_cast<long>(in.size() - before);
    return done;
}

}  // namespace usbip
