#pragma once
// An Arduino Uno or Nano (ATmega328P at 16 MHz) running eepio's firmware
// (firmware/), on its USB serial port: CS on D10, SK on D13, DI on D11, DO
// on D12 with the AVR's pull-up. The ticks go out as run frames of
// segments (firmware/protocol.h), each answered with its samples; the
// board plays every tick in 32 cycles, 2 us.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/seam.h"
#include "firmware/protocol.h"
#include "roads/common/machine.h"
#include "roads/common/value.h"
#include "roads/serial/serial.h"

namespace roads {
namespace arduino {

inline constexpr unsigned defaultbaud = 1000000;
// The USB vendors of Arduino's own boards (an Uno R3's ATmega16U2 is
// 2341:0043); a board behind a CH340 or an FTDI cable must be named.
inline constexpr std::uint16_t vendors[] = {0x2341, 0x2a03};
// A tick on the board, and the polls of a wait in one run: a hundred polls
// are 1.2 ms of ticks, about a round trip over USB.
inline constexpr std::uint32_t tickns = 2000;
inline constexpr int polls = 100;
// How long the opening waits for the firmware's hello, and how often it
// asks again. A board reset by DTR runs its bootloader first: an Uno's
// leaves for the firmware about 0.7 s after the reset, an old Nano's
// (57 600 baud, on every reset) about 1.5 s after it.
inline constexpr int hellowaitms = 5000;
inline constexpr int helloeveryms = 300;

// The segments of the ticks of r (one byte each, as the firmware plays
// them), appended to bytes: a new one where the lines change, at every
// tick whose status the protocol looks at (sampled at the segment's first
// tick), and after 15 ticks. Returns the samples they take, one per tick
// of r.sampled().
std::size_t segments(const bus::tickrun& r, std::vector<std::uint8_t>& bytes);

// The status bytes of r from its samples, one per tick of r.sampled() in
// order, each 0 or 1 (DO): DO in bit 5; a tick not sampled has the status
// of the last one sampled before it in the run, 0 before any.
void statuses(bus::tickrun& r, std::span<const std::uint8_t> samples);

// n samples as an answer packs them (the first in the top bit of the first
// byte), one byte 0 or 1 each, appended to out.
void unpack(const std::uint8_t* bits, std::size_t n, std::vector<std::uint8_t>& out);

// A whole frame: type, length, payload, check.
std::vector<std::uint8_t> frame(std::uint8_t type, std::span<const std::uint8_t> payload);

// A frame taken from the front of bytes.
struct answer {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};
enum class parsed { whole, partial, broken };  // broken: the check does not match, or too long
// Reads one frame from the start of bytes; with whole, used is its length.
parsed unframe(std::span<const std::uint8_t> bytes, answer& a, std::size_t& used);

}  // namespace arduino

// Where EEPIO_PORT=arduino[,baud=N][:TTY] points.
struct arduinoplace {
    std::string tty;  // empty: the one Arduino serial port found
    unsigned baud = arduino::defaultbaud;
};

// Reads arduino[,baud=N][:TTY]; N one of the rates a Linux serial port
// takes from 9600 to 2000000, TTY a path. Throws bus::fault naming the
// value otherwise.
arduinoplace parsearduino(const value& v);

// Opens the serial port at (or the only one whose USB vendor is
// Arduino's, found through sys in /sys/class/tty), resets the board with
// DTR and waits for the firmware's hello. Throws bus::fault with one
// line: which port, why, and what to do.
std::unique_ptr<bus::seam> openarduino(const arduinoplace& at, os& sys, serialcalls& io);

}  // namespace roads
