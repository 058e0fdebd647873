#pragma once
// FTDI boards (FT232R, FT2232H, FT232H, FT-X) in synchronous bit-bang mode,
// through libftdi1: every byte written is one tick on the eight pins, and
// for each the chip reads the pins first, then drives the byte, so that the
// sample a byte brings back is the pins as they were before it. A run goes
// out as its bytes and one more with the lines of its last tick, whose
// sample is that tick's status; the chip sees that byte as the last tick
// lasting two. The chip paces the bytes by its baud generator, and takes a
// byte only while there is room for its sample: the samples are read while
// the bytes are written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/seam.h"
#include "roads/common/machine.h"
#include "roads/common/road.h"
#include "roads/common/value.h"
#include "roads/usb/usb.h"

namespace roads {
namespace ftdi {

inline constexpr std::uint16_t vendor = 0x0403;

// The members of the family eepio takes, as data: the USB product, the
// release (bcdDevice) that tells them apart, and the buffer each chunk of a
// run must fit in (the smaller of the chip's two FIFOs).
struct model {
    std::uint16_t product;
    std::uint16_t release;
    const char* name;
    std::size_t fifo;
};
inline constexpr std::array<model, 4> models{{
    {0x6001, 0x0600, "FT232R", 128},
    {0x6010, 0x0700, "FT2232H", 4096},
    {0x6014, 0x0900, "FT232H", 1024},
    {0x6015, 0x1000, "FT-X", 512},
}};
// The devices the road takes, for the udev rule and the AppStream data.
inline constexpr auto ids = [] {
    std::array<usbid, models.size()> all{};
    for (std::size_t i = 0; i < models.size(); ++i) all[i] = {vendor, models[i].product, models[i].name};
    return all;
}();
// The member a device is, or nullptr when it is none of these. A product
// id alone decides: a board keeps FTDI's ids whatever it is called.
const model* modelof(const usbdevice& d);

// The bytes of one chunk of a run on d: its member's buffer, told by its
// release where a board has ids of its own; the smallest for any other.
std::size_t chunkof(const usbdevice& d);

// Synchronous bit-bang, and the serial mode the chip goes back to.
inline constexpr std::uint8_t syncbitbang = 0x04;
inline constexpr std::uint8_t reset = 0x00;

// Which pin (bit 0 to 7 of the byte) carries each line. The default is the
// SPI wiring of FTDI's own MPSSE boards: SK on D0 (ADBUS0, TXD on an
// FT232R), DI on D1 (ADBUS1, RXD), DO on D2 (ADBUS2, RTS#), CS on D3
// (ADBUS3, CTS#). CTS# is an input once the chip is back in serial mode, so
// a pull-down on CS keeps the chip deselected after the command.
struct pins {
    int cs = 3, sk = 0, di = 1, dout = 2;
};

// 500000 ticks a second: SK at 83 kHz, a third of the 250 kHz that the
// slowest member of the 93 family takes at 1.8 V, and a tick of 2 us, as on
// a parallel port.
inline constexpr std::uint32_t defaultrate = 500000;
inline constexpr std::uint32_t slowest = 1000, fastest = 6000000;

// The polls of a wait in one run: fifty are 300 ticks.
inline constexpr int polls = 50;

// The byte that drives each data-register byte's lines (CS 0x01, SK 0x02,
// DI 0x04) on the pins p.
std::array<std::uint8_t, 8> bytesof(const pins& p);

// The r.size() + 1 bytes of run r into bytes: one per tick, then the last
// again.
void encode(const bus::tickrun& r, const std::array<std::uint8_t, 8>& bytes, std::uint8_t* out);

// The status bytes of r from the r.size() + 1 samples of its bytes: DO (the
// bit dout) in bit 5, each tick's from the sample of the byte after it.
void statuses(bus::tickrun& r, const std::uint8_t* samples, int dout);

}  // namespace ftdi

// The libftdi1 calls of the FTDI road, one function each. open() and
// exchange() answer with libusb's error numbers; the others with libftdi's
// own, negative, which error() puts in words. They act on the one device
// open() opened.
class fticalls : public usbbus {
public:
    // The product's name and the serial number the device gives; an error
    // when it cannot be opened to ask.
    virtual int strings(const usbdevice& d, std::string& description, std::string& serial) = 0;
    // Opens d and claims its first interface, taking it from the kernel's
    // serial driver (ftdi_sio) until close() gives it back.
    virtual int open(const usbdevice& d) = 0;
    virtual int bitmode(std::uint8_t outputs, std::uint8_t mode) = 0;
    // In bit-bang modes, bytes a second (libftdi scales it for the chip).
    virtual int baudrate(int rate) = 0;
    virtual int latency(std::uint8_t ms) = 0;
    // Empties both of the chip's buffers.
    virtual int flush() = 0;
    virtual int close() = 0;
    virtual std::string error() const = 0;
};

// libftdi1 on the machine itself; nullptr when eepio was built without it.
std::shared_ptr<fticalls> libftdicalls();

// What EEPIO_PORT=ftdi[,OPTION...][:DEVICE] asks for. DEVICE is libftdi's
// own description of a device: d:BUS/ADDR, i:VID:PID[:INDEX] (the INDEX-th
// with those ids, from 0) or s:VID:PID:SERIAL; the ids and INDEX as C
// writes them (0x hexadecimal, a leading 0 octal, else decimal).
struct ftdichoice {
    ftdi::pins wiring;
    std::uint32_t rate = ftdi::defaultrate;
    char kind = 0;  // 'd', 'i' or 's'; 0 for the only FTDI device
    std::uint8_t bus = 0, address = 0;
    std::uint16_t vendor = 0, product = 0;
    unsigned index = 0;
    std::string serial;
    std::string device;  // DEVICE as given
};

// Reads ftdi[,cs=BIT,sk=BIT,di=BIT,do=BIT,rate=HZ][:DEVICE]: each BIT 0 to
// 7, the four different; HZ ticks a second. Throws bus::fault naming the
// value and the first bad part.
ftdichoice parseftdi(const value& v);

// Opens the FTDI device c names, or the only one there is, in synchronous
// bit-bang mode with CS, SK and DI as outputs, at c.rate, its latency timer
// at 1 ms. Never called without EEPIO_PORT naming the road: an FTDI device
// may be someone's serial console. Throws bus::fault with one line.
std::unique_ptr<bus::seam> openftdi(const ftdichoice& c, machine& usb);

}  // namespace roads
