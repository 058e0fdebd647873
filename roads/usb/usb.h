#pragma once
// What the two roads over USB bridges (roads/ch341a, roads/ftdi) have in
// common: a device as the bus lists it, the errors of libusb-1.0, the device
// node a refusal names, and one exchange of bytes with an opened bridge.
// Every call into a USB library is made behind a class of the road's own,
// so that tests can stand in for the bus and the bridge on it.

#include <cstddef>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "bus/seam.h"

namespace roads {

// A device as the bus lists it: where it is, what it is, how fast it talks.
struct usbdevice {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t release = 0;  // bcdDevice: which member of a family
    bool highspeed = false;     // 480 Mbit/s; otherwise full speed, 12 Mbit/s
};

// The errors of the USB calls, with the numbers libusb-1.0 gives them.
// clang-format off
enum usberror : int {
    usbok = 0, usbio = -1, usbinvalid = -2, usbaccess = -3, usbnodevice = -4, usbnotfound = -5, usbbusy = -6,
    usbtimeout = -7, usboverflow = -8, usbpipe = -9, usbinterrupted = -10, usbnomem = -11, usbnotsupported = -12,
    usbother = -99,
};
// clang-format on

// What err says, in lower case, as messages want it.
std::string usbreason(int err);

// "/dev/bus/usb/001/004": the node through which the device is opened.
std::string usbnode(const usbdevice& d);

// "1/4": the device's bus and address as EEPIO_PORT names them.
std::string usbplace(const usbdevice& d);

// "0403:6001".
std::string usbids(std::uint16_t vendor, std::uint16_t product);

// What one exchange with a bridge did: its error, the bytes the bridge took
// of those sent, and the bytes of payload that came back.
struct exchanged {
    int err = usbok;
    std::size_t sent = 0;
    std::size_t got = 0;
};

// The USB calls both roads make. Each answers as the library does: a
// libusb error number, 0 for success.
class usbbus {
public:
    virtual ~usbbus() = default;
    // The devices on the machine's buses, in the order of bus and address.
    virtual int devices(std::vector<usbdevice>& found) = 0;
    // One round trip with the opened bridge: n bytes to its bulk OUT
    // endpoint and, at the same time, want bytes of payload from its bulk IN
    // endpoint (what the bridge puts before each packet left out), into in.
    // Returns when both are done, on the first failure, or after timeout
    // milliseconds (usbtimeout).
    virtual exchanged exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t want,
                               unsigned timeout) = 0;
};

// The end of a message whose device would not open for want of permission:
// what gives access to it.
extern const char* const usbaccessadvice;

// Where BUS/ADDR points, as lsusb shows them in decimal (bus 1 to 255,
// address 1 to 127); nothing for anything else.
struct usbplacement {
    std::uint8_t bus, address;
};
std::optional<usbplacement> parseplace(std::string_view busaddr);

// What a road over a bridge needs: its library, and the package that has
// it.
struct usblibrary {
    std::string_view road;     // "the CH341A road"
    std::string_view name;     // "libusb-1.0"
    std::string_view package;  // "libusb-1.0-0-dev"
};

// The devices on the bus as io lists them, for the road named word: none
// where the machine has no USB to look on (io null). Refuses a road built
// without its library (builtwithout), and says when the bus cannot be
// listed: "WORD: cannot list the USB devices: REASON".
std::vector<usbdevice> listdevices(usbbus* io, bool without, std::string_view word, const usblibrary& library);

// The refusal of a road whose library this eepio was built without:
// "WORD: this eepio was built without LIBRARY, which ROAD needs (install
// PACKAGE and build eepio again)".
[[noreturn]] void builtwithout(std::string_view word, std::string_view library, std::string_view road,
                               std::string_view package);

}  // namespace roads
