#pragma once
// FTDI bridges on the USB/IP core. The family answers the same vendor
// requests (bmRequestType 0x40 out, 0xC0 in): 0x00 reset, 0x01 modem
// control, 0x02 flow control, 0x03 baud rate, 0x04 data format, 0x05 modem
// status, 0x06/0x07 event and error characters, 0x09/0x0a set and get the
// latency timer, 0x0b set bit mode (wValue = mode << 8 | mask), 0x0c read
// pins, 0x90/0x91/0x92 read, write and erase the configuration EEPROM
// (wIndex the word). Every packet of the bulk IN stream starts with two
// status bytes (modem status, line status); a packet goes out when the
// data fill it, else when the latency timer runs out.
//
// A member of the family says what it is (descriptors, EEPROM image) and
// what its pins do: how a bit mode, a read of the pins and the bytes of the
// bulk OUT stream reach whatever is wired to them.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tests/usbip/chip.h"
#include "tests/usbip/usbip.h"

namespace usbip {

class ftdi : public model {
public:
    int control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) override;
    int bulkout(int ep, std::span<const std::uint8_t> data) override;
    int bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
               clock::time_point& again) override;

    // The bit mode last set (0x00 reset: the serial converter), the latency
    // timer in milliseconds, the configuration EEPROM's words.
    std::uint8_t mode() const { return bitmodenow; }
    std::uint8_t latency() const { return latencyms; }
    const std::vector<std::uint16_t>& eeprom() const { return words; }
    // How many vendor requests of each number came.
    const std::array<long, 256>& requests() const { return asked; }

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
    // Bytes of the bulk OUT stream. In the serial converter's mode they go
    // out on TXD, where nothing listens.
    virtual void written(std::span<const std::uint8_t> data) { (void)data; }

    // What the bulk IN stream carries after the status bytes.
    std::deque<std::uint8_t> received;

private:
    std::size_t packet;
    std::array<long, 256> asked{};
    std::vector<std::uint16_t> words;
    std::uint8_t bitmodenow = 0;
    std::uint8_t latencyms = 16;  // the chip's default
    std::uint16_t modemlines = 0, flow = 0, divisor = 0, format = 0;
    clock::time_point lastpacket{};
};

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

}  // namespace usbip
