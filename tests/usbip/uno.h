#pragma once
// An Arduino Uno R3's USB side: its ATmega16U2 (USB 2341:0043, full speed)
// as a CDC ACM device, the serial bridge to the ATmega328P's UART.
// Interface 0 (communications, abstract control model, AT commands) with
// its notification endpoint, interrupt IN 2; interface 1 (data) with bulk
// OUT 4 and bulk IN 3 (0x83), 64-byte packets. The class requests it
// answers are those of the ACM's bmCapabilities (0x06): SET_LINE_CODING,
// GET_LINE_CODING, SET_CONTROL_LINE_STATE and SEND_BREAK; others stall.
//
// What the host writes goes to the board while the line coding is the
// one the board's UART runs at (the firmware's 1 000 000 baud, 8 data
// bits, no parity, one stop bit); at another rate the UART would take
// nothing but framing errors, so those bytes are dropped and counted.
// DTR raised (SET_CONTROL_LINE_STATE with bit 0 set, after it was clear)
// pulls the ATmega328P's RESET low through the board's capacitor: the
// board resets. The notification endpoint never has anything to say.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/usbip/usbip.h"

namespace usbip {

// The serial side of the board, behind the USB chip.
class unoboard {
public:
    virtual ~unoboard() = default;
    // The host's bytes, to the ATmega328P's UART.
    virtual void give(std::span<const std::uint8_t> bytes) = 0;
    // What the board has sent since, at most max bytes, appended to out.
    virtual void take(std::size_t max, std::vector<std::uint8_t>& out) = 0;
    // Bytes still on their way either way.
    virtual bool holding() const = 0;
    // RESET pulled low and let go.
    virtual void reset() = 0;
    // Pulled out: nothing more is answered.
    virtual bool gone() const = 0;
    // Readable when take() has something new (model::wakefd).
    virtual int wakefd() const = 0;
};

class uno : public model {
public:
    explicit uno(unoboard& board);
    usbip::speed speed() const override { return speed::full; }
    const usbip::descriptors& descriptors() const override { return desc; }
    int control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) override;
    int bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) override;
    int bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
               clock::time_point& again) override;
    bool gone() const override { return board.gone(); }
    bool idle() const override { return !board.holding(); }
    int wakefd() const override { return board.wakefd(); }

    // The line coding as SET_LINE_CODING left it: dwDTERate, bCharFormat,
    // bParityType, bDataBits (7 bytes, the rate low first).
    const std::array<std::uint8_t, 7>& coding() const { return line; }
    std::uint32_t rate() const;
    bool dtr() const { return (lines & 1) != 0; }
    // How many class requests of each number came, resets by DTR, bytes
    // each way, and those dropped for a line coding the board does not run.
    const std::array<long, 256>& requests() const { return asked; }
    long resets = 0, tobytes = 0, frombytes = 0, dropped = 0;

private:
    unoboard& board;
    usbip::descriptors desc;
    // Until the host sets it: 9600 baud 8N1.
    std::array<std::uint8_t, 7> line{0x80, 0x25, 0, 0, 0, 0, 8};
    std::uint16_t lines = 0;  // DTR bit 0, RTS bit 1
    std::array<long, 256> asked{};
};

}  // namespace usbip
