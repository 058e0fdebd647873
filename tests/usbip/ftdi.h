#pragma once
// FTDI bridges on the USB/IP core. The family answers the same vendor
// requests (bmRequestType 0x40 out, 0xC0 in): 0x00 reset, 0x01 modem
// control, 0x02 flow control, 0x03 baud rate, 0x04 data format, 0x05 modem
// status, 0x06/0x07 event and error characters, 0x09/0x0a set and get the
// latency timer, 0x0b set bit mode (wValue = mode << 8 | mask), 0x0c read
// pins, 0x90/0x91/0x92 read, write and erase the configuration EEPROM
// (wIndex the word). Every packet of the bulk IN stream starts with two
// status bytes (modem status, line status); a packet goes out when the
// data fill it, else when the latency timer runs out. A reset (0x00) with
// wValue 0 empties both buffers, 1 the bytes from the host that have not
// gone out, 2 those waiting for the host (libftdi 1.5's reading).
//
// A member of the family says what it is (descriptors, EEPROM image) and
// what its pins do: how a bit mode, a read of the pins and the bytes of the
// bulk OUT stream reach whatever is wired to them.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/usbip/chip.h"
#include "tests/usbip/usbip.h"

namespace usbip {

class ftdi : public model {
public:
    int control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) override;
    int bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) override;
    int bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
               clock::time_point& again) override;

    // The bit mode last set (0x00 reset: the serial converter), the latency
    // timer in milliseconds, the configuration EEPROM's words.
    std::uint8_t mode() const { return bitmodenow; }
    std::uint8_t latency() const { return latencyms; }
    // The baud rate request's wIndex << 16 | wValue, as last set.
    std::uint32_t baud() const { return divisor; }
    const std::vector<std::uint16_t>& eeprom() const { return words; }
    // How many vendor requests of each number came.
    const std::array<long, 256>& requests() const { return asked; }
    bool idle() const override { return received.empty(); }

    // The checksum an FTDI EEPROM image ends with: from 0xAAAA, each word
    // but the last XORed in and the sum rotated left by one.
    static std::uint16_t checksum(std::span<const std::uint16_t> words);

protected:
    // packet: wMaxPacketSize of the bulk endpoints (64 at full speed, 512 at
    // high speed); image: the EEPROM's words, its checksum in the last.
    ftdi(std::size_t packet, std::vector<std::uint16_t> image);

    // SET_BITMODE; READ_PINS (one byte).
    virtual void bitmode(std::uint8_t mode, std::uint8_t mask) = 0;
    virtual std::uint8_t readpins() = 0;
    // Bytes of the bulk OUT stream; returns how many from the front of data
    // it took, the rest waiting for room. In the serial converter's mode
    // they go out on TXD, where nothing listens.
    virtual std::size_t written(std::span<const std::uint8_t> data) { return data.size(); }
    // Bytes of the bulk IN stream have gone to the host: room for more.
    virtual void drained() {}
    // A reset's purge of the bytes from the host not yet gone out.
    virtual void purge() {}

    // What the bulk IN stream carries after the status bytes.
    std::deque<std::uint8_t> received;

private:
    std::size_t packet;
    std::array<long, 256> asked{};
    std::vector<std::uint16_t> words;
    std::uint8_t bitmodenow = 0;
    std::uint8_t latencyms = 16;  // the chip's default
    std::uint16_t modemlines = 0, flow = 0, format = 0;
    std::uint32_t divisor = 0;
    clock::time_point lastpacket{};
};

// The configuration EEPROM of a member: its ids and strings where that
// member keeps them, the bytes given (offset, value) in place, the
// checksum in the last word. strings: the byte where the string area
// starts, and words: the EEPROM's size.
struct eepromlayout {
    std::size_t words;
    std::size_t strings;
    std::uint8_t pointer;  // what the string pointers add to the offset
};
std::vector<std::uint16_t> eepromimage(const eepromlayout& l, std::uint16_t pid, std::uint16_t bcd,
                                       const std::vector<std::string>& strings,
                                       const std::vector<std::pair<std::size_t, std::uint8_t>>& bytes);

// An FT232R (full speed, 0403:6001) whose CBUS0..3 are in I/O mode in its
// EEPROM (word 0x0a: 0xa in each nibble) and carry the chip: CBUS0 = CS,
// CBUS1 = SK, CBUS2 = DI, CBUS3 = DO. In CBUS bit-bang mode (0x20) the
// mask's high nibble sets each pin's direction (1 = output) and the low
// nibble the levels it drives; READ_PINS gives the four pins' levels in its
// low nibble. A pin that is not driven (an input, or bit-bang off) reads as
// the board holds it: CS, SK and DI pulled down, DO pulled up, so that a
// released DO reads 1.
class ft232rcbus : public ftdi {
public:
    explicit ft232rcbus(chipwire& wire);
    usbip::speed speed() const override { return speed::full; }
    const usbip::descriptors& descriptors() const override { return desc; }

    // CBUS pins' directions and levels as last set (bit i for CBUSi).
    std::uint8_t directions() const { return dirs; }
    std::uint8_t levels() const { return lvls; }

protected:
    void bitmode(std::uint8_t mode, std::uint8_t mask) override;
    std::uint8_t readpins() override;

private:
    chipwire& wire;
    usbip::descriptors desc;
    std::uint8_t dirs = 0, lvls = 0;
};

// A member of the family in synchronous bit-bang mode (SET_BITMODE 0x04,
// the mask's bits the pins that drive, 1 = output): every byte of the bulk
// OUT stream is one tick. The device first samples D0..D7 (the outputs as
// they drive, DO as the chip drives it, other inputs pulled up), queues
// that sample for the bulk IN stream, then drives the byte: the sample of
// byte n is the pins as they were before it, the status of the tick before.
// Bytes only go out while there is room for their samples: the chip keeps
// at most fromhost bytes from the host and tohost samples for it, and
// takes whole packets of the bulk OUT stream only while they fit.
// READ_PINS reads the pins as they are, with no tick. A chip line whose pin
// does not drive is held low by the board; DO's pin driven is a write
// eepio never makes.
struct ftdichip {
    const char* product;
    std::uint16_t pid, bcd;
    usbip::speed speed;
    std::size_t packet;             // wMaxPacketSize of the bulk endpoints
    std::size_t fromhost, tohost;   // the chip's buffers
    eepromlayout layout;
    std::vector<std::pair<std::size_t, std::uint8_t>> eeprom;  // bytes of its EEPROM beside ids and strings
};
// An FT232R (full speed, 0403:6001, bcdDevice 0x0600): 128 bytes from the
// host, 256 for it; its CBUS pins as the chip leaves the factory (TXLED#,
// RXLED#, TXDEN, PWREN#, SLEEP#), so that ftdi_sio makes no gpiochip.
extern const ftdichip ft232r;
// An FT232H (high speed, 0403:6014, bcdDevice 0x0900): 1 KiB each way;
// its ACBUS pins in no I/O mode.
extern const ftdichip ft232h;

// Which of D0..D7 carries each of the chip's lines.
struct ftdipins {
    int cs = 0, sk = 1, di = 2, dO = 3;
};

class ftdisync : public ftdi {
public:
    ftdisync(const ftdichip& kind, const ftdipins& pins, chipwire& wire, const std::string& serial);
    usbip::speed speed() const override { return kind.speed; }
    const usbip::descriptors& descriptors() const override { return desc; }
    bool gone() const override { return wire.gone(); }
    bool idle() const override { return ftdi::idle() && waiting.empty(); }

    // The pins that drive (1 = output), and what the bytes last drove.
    std::uint8_t directions() const { return dirs; }
    std::uint8_t latch() const { return out; }
    // Bytes from the host waiting to go out.
    std::size_t pending() const { return waiting.size(); }

protected:
    void bitmode(std::uint8_t mode, std::uint8_t mask) override;
    std::uint8_t readpins() override;
    std::size_t written(std::span<const std::uint8_t> data) override;
    void drained() override { clockout(); }
    void purge() override { waiting.clear(); }

private:
    std::uint8_t pins() const;
    std::uint8_t lines(std::uint8_t byte) const;
    void clockout();

    const ftdichip& kind;
    ftdipins map;
    chipwire& wire;
    usbip::descriptors desc;
    std::uint8_t dirs = 0, out = 0;
    std::deque<std::uint8_t> waiting;
};

}  // namespace usbip
