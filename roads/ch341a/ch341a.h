#pragma once
// The CH341A programmer (USB 1a86:5512, its I2C/SPI/GPIO mode) with its 93xx
// adapter: CS on D0, SK on D3, DI on D5, DO on D7. The ticks go out as the
// chip's UIO stream command in packets of 32 bytes through libusb-1.0.
//
// A tick lasts a microsecond: the stream drives D0..D5 only where a line
// changes, reads D0..D7 only at a tick whose status the protocol looks at,
// and holds the lines for the length of the ticks in between with wait
// sub-commands. A pin change or a read comes at the start of its tick, as a
// parallel port writes and then reads at the start of its; so the chip sees
// the same edges at the same tick counts as on a port at 1 MHz, and each
// read is taken as long after the edge before it as a port's is. What the
// CH341A itself takes to carry out a sub-command only lengthens the tick it
// is in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/seam.h"
#include "roads/common/machine.h"
#include "roads/common/road.h"
#include "roads/common/value.h"
#include "roads/usb/usb.h"

namespace roads {
namespace ch341a {

// What the device is: its USB ids (5523 is the same board with its jumper
// in the serial position), the interface claimed and its endpoints.
inline constexpr std::uint16_t vendor = 0x1a86;
inline constexpr std::uint16_t product = 0x5512;
inline constexpr std::uint16_t serialmode = 0x5523;
// The device the road takes, for the udev rule and the AppStream data.
inline constexpr usbid ids[] = {{vendor, product, "CH341A programmer"}};
inline constexpr int interface = 0;
inline constexpr std::uint8_t outep = 0x02;
inline constexpr std::uint8_t inep = 0x82;

// The UIO stream: each packet of 32 bytes is the command, up to 30
// sub-commands and the end mark.
inline constexpr std::size_t packet = 32;
inline constexpr std::size_t subcommands = packet - 2;
inline constexpr std::uint8_t stream = 0xAB;
inline constexpr std::uint8_t end = 0x20;
inline constexpr std::uint8_t direction = 0x40;  // | the D0..D5 that drive (1 = output)
inline constexpr std::uint8_t drive = 0x80;      // | the levels of D0..D5
inline constexpr std::uint8_t sample = 0x00;     // one reply byte: D0..D7
inline constexpr std::uint8_t wait = 0xC0;       // | microseconds, 1 to 63
inline constexpr int longestwait = 63;

// The adapter's wiring: the data-register lines on D0..D7.
inline constexpr std::uint8_t cs = 0x01;    // D0
inline constexpr std::uint8_t sk = 0x08;    // D3, DCK
inline constexpr std::uint8_t di = 0x20;    // D5, DOUT
inline constexpr std::uint8_t dout = 0x80;  // D7, DIN (an input only)
inline constexpr std::uint8_t outputs = cs | sk | di;

// A tick's length in nanoseconds, and the polls of a wait in one run: a
// hundred polls are 600 ticks, about as long as the round trip each run
// costs (about a millisecond at full speed).
inline constexpr std::uint32_t tickns = 1000;
inline constexpr int polls = 100;

// Before the first packet the replies an earlier command left (one killed
// between sending a run and reading its samples) are read and thrown away:
// each read waits this long for more, and a programmer that has given back
// this many bytes and is still not done is refused.
inline constexpr unsigned drainms = 20;
inline constexpr std::size_t drainmost = 64 * 1024;

// Appends to bytes the UIO stream that carries out the ticks of r: pins is
// what D0..D5 drive before the run and is left as they drive after it.
// Every tick of r is held for its microsecond, the last one too. Returns
// the number of samples the stream reads, one per tick of r.sampled().
std::size_t encode(const bus::tickrun& r, std::uint8_t& pins, std::vector<std::uint8_t>& bytes);

// The status bytes of r from the samples the stream of encode() read, in
// order: DO (D7) in bit 5; a tick not read has the status of the last one
// read before it in the run, 0 before any.
void statuses(bus::tickrun& r, const std::uint8_t* samples);

// The ticks the first n bytes of a stream of encode() hold for their whole
// length: how far a run got when the bridge took only those.
std::size_t ticksin(const std::uint8_t* bytes, std::size_t n);

}  // namespace ch341a

// The libusb-1.0 calls of the CH341A road, one function each, answered as
// libusb answers them. They act on the one device open() opened.
class ch341calls : public usbbus {
public:
    virtual int open(const usbdevice& d) = 0;
    // 1 when a kernel driver holds the interface, 0 when none does.
    virtual int kerneldriver() = 0;
    virtual int detach() = 0;
    virtual int claim() = 0;
    virtual int release() = 0;
    virtual int attach() = 0;
    virtual void close() = 0;
    // One bulk IN transfer of at most n bytes into in, waiting at most
    // timeout milliseconds: what the programmer still has to give back that
    // no exchange asked for. usbtimeout with nothing got when it had none.
    virtual exchanged drain(std::uint8_t* in, std::size_t n, unsigned timeout) = 0;
};

// libusb-1.0 on the machine itself; nullptr when eepio was built without it.
std::shared_ptr<ch341calls> libusbch341a();

// Where EEPIO_PORT=ch341a[:BUS/ADDR] points: a device, or the only CH341A.
struct ch341aplace {
    bool named = false;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

// Reads ch341a[:BUS/ADDR], which takes no option; BUS and ADDR are decimal,
// as lsusb shows them. Throws bus::fault naming the value otherwise.
ch341aplace parsech341a(const value& v);

// Opens the CH341A at, detaching any kernel driver from its interface and
// claiming it, and makes D0, D3 and D5 outputs, low. Throws bus::fault with
// one line: which device, why, and what to do.
std::unique_ptr<bus::seam> opench341a(const ch341aplace& at, machine& usb);

// For EEPIO_PORT unset: the only CH341A on the machine, opened as above;
// nullptr when there is none (or no USB to look on). Throws bus::fault
// when there are several, listing them, or when the one will not open.
std::unique_ptr<bus::seam> findch341a(machine& usb);

}  // namespace roads
