#include "tests/usbip/ftdi.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "port/port.h"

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

constexpr std::uint8_t cbusmode = 0x20;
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
constexpr cbuspin carries[] = {{0, port::cs.mask}, {1, port::sk.mask}, {2, port::di.mask}};
constexpr int dopin = 3;

constexpr std::uint16_t vid = 0x0403, pid = 0x6001, bcd = 0x0600;
const std::string manufacturer = "FTDI", product = "FT232R USB UART", serial = "EEPIO232";

// An FT232R's own EEPROM (128 bytes): ids, power, the string descriptors
// at byte 0x18 on, CBUS0..3 in I/O mode (word 0x0a), CBUS4 sleep (0x0b),
// the checksum in word 0x3f.
std::vector<std::uint16_t> ft232rimage() {
    std::vector<std::uint8_t> b(128, 0);
    put16(b, 0x02, vid);
    put16(b, 0x04, pid);
    put16(b, 0x06, bcd);
    b[0x08] = 0xA0;  // bus-powered, remote wakeup
    b[0x09] = 0x2D;  // 90 mA, in units of 2 mA
    put16(b, 0x0C, 0x0200);  // USB 2.0
    std::size_t at = 0x18;
    int field = 0x0E;
    for (const std::string* s : {&manufacturer, &product, &serial}) {
        b[static_cast<std::size_t>(field)] = static_cast<std::uint8_t>(0x80 | at);
        b[static_cast<std::size_t>(field) + 1] = static_cast<std::uint8_t>(2 + 2 * s->size());
        b[at++] = static_cast<std::uint8_t>(2 + 2 * s->size());
        b[at++] = 0x03;
        for (char c : *s) {
            b[at++] = static_cast<std::uint8_t>(c);
            b[at++] = 0;
        }
        field += 2;
    }
    put16(b, 0x14, 0xAAAA);  // CBUS3..0: I/O
    put16(b, 0x16, 0x0001);  // CBUS4: sleep
    std::vector<std::uint16_t> w(64);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
    w.back() = ftdi::checksum(w);
    return w;
}

}  // namespace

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
        if (s.value == 0 || s.value == 1) received.clear();  // reset, or purge what waits to be read
        return done;
    case modemctrl:
        // The high byte says which of DTR (bit 0) and RTS (bit 1) to set.
        modemlines = static_cast<std::uint16_t>((modemlines & ~(s.value >> 8)) | (s.value & s.value >> 8 & 3));
        return done;
    case flowctrl: flow = s.index; return done;
    case baudrate: divisor = s.value; return done;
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

int ftdi::bulkout(int ep, std::span<const std::uint8_t> data) {
    if (ep != bulkoutep) return stall;
    written(data);
    return done;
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
        if (n < room || received.empty()) break;
    }
    lastpacket = now;
    return done;
}

ft232rcbus::ft232rcbus(chipwire& w) : ftdi(64, ft232rimage()), wire(w) {
    desc.device = {18, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
    put16(desc.device, 2, 0x0200);
    put16(desc.device, 8, vid);
    put16(desc.device, 10, pid);
    put16(desc.device, 12, bcd);
    desc.config = {
        9, 2, 32, 0, 1, 1, 0, 0xA0, 0x2D,  // one interface, bus-powered, 90 mA
        9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,  // vendor-specific, two endpoints, the product string
        7, 5, 0x81, 2, 64, 0, 0,             // bulk IN 1
        7, 5, 0x02, 2, 64, 0, 0,             // bulk OUT 2
    };
    desc.strings = {manufacturer, product, serial};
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

}  // namespace usbip
