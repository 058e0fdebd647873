#include "tests/usbip/ftdi.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bus/wire.h"

namespace usbip {

namespace {

enum : std::uint8_t {
    reset = 0x00,
    modemctrl = 0x01,
    flowctrl = 0x02,
    baudrate = 0x03,
    dataformat = 0x04,
    modemstatus = 0x05,
    eventchar = 0x06,
    errorchar = 0x07,
    setlatency = 0x09,
    getlatency = 0x0a,
    setbitmode = 0x0b,
    readpinsreq = 0x0c,
    readeeprom = 0x90,
    writeeeprom = 0x91,
    eraseeeprom = 0x92,
};

constexpr std::uint8_t cbusmode = 0x20, syncmode = 0x04;
constexpr int bulkinep = 1, bulkoutep = 2;

// The two bytes every packet of the bulk IN stream starts with, and what
// GET_MODEM_STATUS gives: bit 0 of the first is always set and CTS, DSR, RI
// and DCD (bits 4-7) are inactive with nothing on them; the transmitter is
// empty (THRE, TEMT).
constexpr std::uint8_t status0 = 0x01, status1 = 0x60;

// The pins' numbers on the CBUS and the chip's lines they carry.
struct cbuspin {
    int bit;             // CBUSn
    std::uint8_t line;  // the port bit eepio drives it with
};
constexpr cbuspin carries[] = {{0, bus::cs.mask}, {1, bus::sk.mask}, {2, bus::di.mask}};
constexpr int dopin = 3;

constexpr std::uint16_t vid = 0x0403, pid = 0x6001, bcd = 0x0600;
const std::string manufacturer = "FTDI", product = "FT232R USB UART", serial = "EEPIO232";

// An FT232R's EEPROM: 64 words, the string area from byte 0x18, string
// pointers with bit 7 set.
constexpr eepromlayout ft232rlayout{64, 0x18, 0x80};

// Bus-powered with remote wakeup, 90 mA in units of 2 mA, USB 2.0.
const std::vector<std::pair<std::size_t, std::uint8_t>> power = {{0x08, 0xA0}, {0x09, 0x2D}, {0x0C, 0x00}, {0x0D, 0x02}};

std::vector<std::pair<std::size_t, std::uint8_t>> with(std::vector<std::pair<std::size_t, std::uint8_t>> more) {
    std::vector<std::pair<std::size_t, std::uint8_t>> b = power;
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

// The device descriptor and the configuration of an FTDI bridge with one
// interface: bulk IN 1 and bulk OUT 2 of packet bytes.
void describe(descriptors& d, std::uint16_t p, std::uint16_t release, std::uint16_t packet, std::uint8_t ep0,
              std::vector<std::string> strings) {
    d.device = {18, 1, 0, 0, 0, 0, 0, ep0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
    put16(d.device, 2, 0x0200);
    put16(d.device, 8, vid);
    put16(d.device, 10, p);
    put16(d.device, 12, release);
    const auto lo = static_cast<std::uint8_t>(packet & 0xFFU), hi = static_cast<std::uint8_t>(packet >> 8);
    d.config = {
        9, 2, 32, 0, 1, 1, 0, 0xA0, 0x2D,    // one interface, bus-powered, 90 mA
        9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,  // vendor-specific, two endpoints, the product string
        7, 5, 0x81, 2, lo, hi, 0,            // bulk IN 1
        7, 5, 0x02, 2, lo, hi, 0,            // bulk OUT 2
    };
    d.strings = std::move(strings);
}

}  // namespace

std::vector<std::uint16_t> eepromimage(const eepromlayout& l, std::uint16_t p, std::uint16_t release,
                                       const std::vector<std::string>& strings,
                                       const std::vector<std::pair<std::size_t, std::uint8_t>>& bytes) {
    std::vector<std::uint8_t> b(2 * l.words, 0);
    put16(b, 0x02, vid);
    put16(b, 0x04, p);
    put16(b, 0x06, release);
    std::size_t at = l.strings;
    std::size_t field = 0x0E;
    for (const std::string& s : strings) {
        const auto length = static_cast<std::uint8_t>(2 + 2 * s.size());
        b.at(field) = static_cast<std::uint8_t>(l.pointer | (at & 0xFFU));
        b.at(field + 1) = length;
        b.at(at++) = length;
        b.at(at++) = 0x03;
        for (char c : s) {
            b.at(at++) = static_cast<std::uint8_t>(c);
            b.at(at++) = 0;
        }
        field += 2;
    }
    for (const auto& [offset, value] : bytes) b.at(offset) = value;
    std::vector<std::uint16_t> w(l.words);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
    w.back() = ftdi::checksum(w);
    return w;
}

std::uint16_t ftdi::checksum(std::span<const std::uint16_t> w) {
    std::uint16_t sum = 0xAAAA;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        sum ^= w[i];
        sum = static_cast<std::uint16_t>(sum << 1 | sum >> 15);
    }
    return sum;
}

ftdi::ftdi(std::size_t p, std::vector<std::uint16_t> image) : packet(p), words(std::move(image)) {}

int ftdi::control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) {
    (void)out;
    if (!s.vendor()) return stall;
    ++asked[s.request];
    // The reads answer IN requests only, everything else OUT ones.
    const bool read = s.request == modemstatus || s.request == getlatency || s.request == readpinsreq ||
                      s.request == readeeprom;
    if (read != s.in()) return stall;
    switch (s.request) {
    case reset:
        if (s.value == 0 || s.value == 2) received.clear();
        if (s.value == 0 || s.value == 1) purge();
        return done;
    case modemctrl:
        // The high byte says which of DTR (bit 0) and RTS (bit 1) to set.
        modemlines = static_cast<std::uint16_t>((modemlines & ~(s.value >> 8)) | (s.value & s.value >> 8 & 3));
        return done;
    case flowctrl: flow = s.index; return done;
    case baudrate: divisor = static_cast<std::uint32_t>(s.index) << 16 | s.value; return done;
    case dataformat: format = s.value; return done;
    case eventchar:
    case errorchar: return done;
    case modemstatus: in = {status0, status1}; return done;
    case setlatency: latencyms = static_cast<std::uint8_t>(s.value & 0xFFU); return done;
    case getlatency: in = {latencyms}; return done;
    case setbitmode:
        bitmodenow = static_cast<std::uint8_t>(s.value >> 8);
        bitmode(bitmodenow, static_cast<std::uint8_t>(s.value & 0xFFU));
        return done;
    case readpinsreq: in = {readpins()}; return done;
    case readeeprom: {
        // Past the end the address wraps, as on the 93-series part inside.
        std::uint16_t w = words[s.index % words.size()];
        in = {static_cast<std::uint8_t>(w & 0xFFU), static_cast<std::uint8_t>(w >> 8)};
        return done;
    }
    case writeeeprom: words[s.index % words.size()] = s.value; return done;
    case eraseeeprom: std::fill(words.begin(), words.end(), 0xFFFF); return done;
    default: return stall;
    }
}

int ftdi::bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) {
    if (ep != bulkoutep) return stall;
    const std::size_t n = std::min(written(data), data.size());
    taken += n;
    return n == data.size() ? done : later;
}

int ftdi::bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
                 clock::time_point& again) {
    if (ep != bulkinep) return stall;
    const std::size_t room = packet - 2;
    const clock::time_point due = lastpacket + std::chrono::milliseconds(std::max<int>(latencyms, 1));
    if (received.size() < room && now < due) {
        again = due;
        return later;
    }
    // Packets go back to back until a short one ends the transfer.
    while (in.size() + 2 <= max) {
        in.push_back(status0);
        in.push_back(status1);
        std::size_t n = std::min({room, received.size(), max - in.size()});
        in.insert(in.end(), received.begin(), received.begin() + static_cast<std::ptrdiff_t>(n));
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(n));
        drained();
        if (n < room || received.empty()) break;
    }
    lastpacket = now;
    return done;
}

// CBUS0..3 in I/O mode (0xa each), CBUS4 sleep.
ft232rcbus::ft232rcbus(chipwire& w)
    : ftdi(64, eepromimage(ft232rlayout, pid, bcd, {manufacturer, product, serial},
                           with({{0x14, 0xAA}, {0x15, 0xAA}, {0x16, 0x01}}))),
      wire(w) {
    describe(desc, pid, bcd, 64, 8, {manufacturer, product, serial});
}

void ft232rcbus::bitmode(std::uint8_t mode, std::uint8_t mask) {
    if (mode != cbusmode) {
        // The CBUS pins go back to what the EEPROM makes them: inputs.
        dirs = lvls = 0;
        wire.drive(0);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", mode);
        wire.foreign(std::string("bit mode ") + hex + ": the CBUS pins let go");
        return;
    }
    dirs = static_cast<std::uint8_t>(mask >> 4);
    lvls = static_cast<std::uint8_t>(mask & 0x0FU);
    if (dirs & 1U << dopin) wire.foreign("CBUS3 driven against the chip's DO");
    std::uint8_t lines = 0;
    for (const cbuspin& p : carries) {
        if (dirs & lvls & 1U << p.bit) lines |= p.line;
    }
    wire.drive(lines);
}

std::uint8_t ft232rcbus::readpins() {
    if (mode() != cbusmode) return 0xFF;  // the serial converter's pins, idle: pulled up
    // One read of the pins is one read of DO, whatever CBUS3's direction.
    bool dout = wire.sample();
    std::uint8_t pins = static_cast<std::uint8_t>(dirs & lvls & 0x07U);
    if (dirs & 1U << dopin ? (lvls & 1U << dopin) != 0 : dout) pins |= 1U << dopin;
    return pins;
}

// ACBUS0..9 tristate (function 0), as no I/O mode asks for none of them to
// be a line. An FT232H's EEPROM (a 93C56) has its string area from 0xa0.
const ftdichip ft232r{"FT232R USB UART", 0x6001, 0x0600, speed::full, 64, 128, 256, ft232rlayout,
                      with({{0x14, 0x23}, {0x15, 0x10}, {0x16, 0x05}})};
const ftdichip ft232h{"FT232H", 0x6014, 0x0900, speed::high, 512, 1024, 1024, {128, 0xA0, 0x00}, power};

ftdisync::ftdisync(const ftdichip& k, const ftdipins& pins, chipwire& w, const std::string& serialnumber)
    : ftdi(k.packet, eepromimage(k.layout, k.pid, k.bcd, {manufacturer, k.product, serialnumber}, k.eeprom)),
      kind(k),
      map(pins),
      wire(w) {
    describe(desc, k.pid, k.bcd, static_cast<std::uint16_t>(k.packet), k.speed == speed::high ? 64 : 8,
             {manufacturer, k.product, serialnumber});
    // A high-speed device says what it would be at full speed.
    if (k.speed == speed::high) desc.qualifier = {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0};
}

std::uint8_t ftdisync::lines(std::uint8_t byte) const {
    const std::uint8_t d = byte & dirs;
    std::uint8_t l = 0;
    if (d >> map.cs & 1U) l |= bus::cs.mask;
    if (d >> map.sk & 1U) l |= bus::sk.mask;
    if (d >> map.di & 1U) l |= bus::di.mask;
    return l;
}

std::uint8_t ftdisync::pins() const {
    const std::uint8_t dobit = static_cast<std::uint8_t>(1U << map.dO);
    auto p = static_cast<std::uint8_t>((out & dirs) | (~dirs & ~dobit & 0xFFU));
    if (!(dirs & dobit) && wire.level()) p |= dobit;
    return p;
}

void ftdisync::bitmode(std::uint8_t m, std::uint8_t mask) {
    if (m == syncmode) {
        dirs = mask;
        char what[64];
        if (static_cast<unsigned>(dirs) >> map.dO & 1U) {
            std::snprintf(what, sizeof what, "D%d driven against the chip's DO", map.dO);
            wire.foreign(what);
        }
        for (int pin : {map.cs, map.sk, map.di}) {
            if (static_cast<unsigned>(dirs) >> pin & 1U) continue;
            std::snprintf(what, sizeof what, "D%d, a line of the chip, left an input", pin);
            wire.foreign(what);
        }
        clockout();
        return;
    }
    // The serial converter's pins, or another mode's: the chip's lines are
    // no longer driven by the bytes.
    dirs = 0;
    if (m != 0x00) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", m);
        wire.foreign(std::string("bit mode ") + hex + ": not synchronous bit-bang");
    }
}

std::uint8_t ftdisync::readpins() { return pins(); }

std::size_t ftdisync::written(std::span<const std::uint8_t> data) {
    if (mode() != syncmode) return data.size();
    // Whole packets, each only while it fits beside what waits.
    std::size_t taken = 0;
    while (taken < data.size()) {
        const std::size_t n = std::min(kind.packet, data.size() - taken);
        if (waiting.size() + n > kind.fromhost) break;
        waiting.insert(waiting.end(), data.begin() + static_cast<std::ptrdiff_t>(taken),
                       data.begin() + static_cast<std::ptrdiff_t>(taken + n));
        taken += n;
        clockout();
    }
    return taken;
}

void ftdisync::clockout() {
    if (mode() != syncmode) return;
    while (!waiting.empty() && received.size() < kind.tohost && !wire.gone()) {
        received.push_back(pins());
        out = waiting.front();
        waiting.pop_front();
        wire.drive(lines(out));
        wire.sample();
    }
}

}  // namespace usbip
