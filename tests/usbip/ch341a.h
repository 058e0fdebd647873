#pragma once
// A CH341A programmer (USB 1a86:5512, full speed) in its I2C/SPI/GPIO mode,
// with a 93xx adapter: CS on D0, SK on D3, DI on D5, DO on D7. Bulk OUT 2
// and bulk IN 2 (0x82) move packets of 32 bytes; interrupt IN 1 never has
// anything to say.
//
// Each packet of the bulk OUT stream is carried out on its own. The UIO
// stream command 0xAB takes sub-commands up to its end mark 0x20 or the
// packet's end: 0x40|mask sets which of D0..D5 drive (1 = output), 0x80|value
// the levels D0..D5 drive, 0x00 reads D0..D7 (one reply byte each), 0xC0|n
// waits n microseconds. The reply bytes of one packet come back as one
// packet of the bulk IN stream, in order. Another command, or a byte that is
// no sub-command, is a write eepio never makes: noted, and the rest of its
// packet left alone.
//
// The programmer keeps time in microseconds and the chip takes one tick
// for each (chipwire's clocked bridge): a level change or a read comes at
// the start of the microsecond it falls in, and only the waits let time
// pass, so that a stream that holds each tick for a microsecond shows the
// chip the edges of the run at the tick counts a port shows them. A line of
// the chip whose pin does not drive is held low by the board; the inputs
// that carry nothing (D1, D2, D4, D6) read 1.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tests/usbip/chip.h"
#include "tests/usbip/usbip.h"

namespace usbip {

class ch341a : public model {
public:
    explicit ch341a(chipwire& wire);
    usbip::speed speed() const override { return speed::full; }
    const usbip::descriptors& descriptors() const override { return desc; }
    int control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) override;
    int bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) override;
    int bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
               clock::time_point& again) override;
    bool gone() const override { return wire.gone(); }
    bool idle() const override { return replies.empty(); }

    // D0..D5: which drive, and the levels they were told.
    std::uint8_t directions() const { return dirs; }
    std::uint8_t levels() const { return lvls; }
    // How many vendor requests of each number came (none is answered).
    const std::array<long, 256>& requests() const { return asked; }

private:
    void packet(std::span<const std::uint8_t> p);
    std::uint8_t lines() const;
    std::uint8_t pins();

    chipwire& wire;
    usbip::descriptors desc;
    std::uint8_t dirs = 0, lvls = 0;
    std::deque<std::vector<std::uint8_t>> replies;  // packets for the bulk IN stream
    std::array<long, 256> asked{};
};

}  // namespace usbip
