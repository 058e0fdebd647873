#pragma once
// libusb-1.0 itself, for the USB roads' own calls (roads/usb/libusb.cpp,
// roads/ch341a/libusb.cpp and roads/ftdi/libftdi.cpp only): the exchange of a run with a bridge, and the
// devices on the buses.

#include <libusb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "roads/usb/usb.h"

namespace roads::libusb {

// How a bridge frames its bulk IN packets.
struct endpoints {
    unsigned char out;   // bulk OUT
    unsigned char in;    // bulk IN
    std::size_t packet;  // the IN endpoint's packet size
    std::size_t status;  // bytes the bridge puts before the payload of each IN packet
    std::size_t chunk;   // bytes of one transfer, in and out: what the bridge's buffers take
};

// Sends n bytes and collects want bytes of payload at the same time, with
// the IN transfers queued before the OUT ones so that the bridge never waits
// for room for its answer. One round trip: it returns once both are done,
// on the first failure (every transfer still queued is cancelled first), or
// after timeout milliseconds.
exchanged exchange(libusb_context* ctx, libusb_device_handle* h, const endpoints& ep, const std::uint8_t* out,
                   std::size_t n, std::uint8_t* in, std::size_t want, unsigned timeout);

// The libusb calls exchange() makes, and the clock its timeout is read on:
// libusb's own and the steady clock, unless a test puts a bus and a clock
// of its own here.
struct transfercalls {
    libusb_transfer* (*alloc)(int isopackets);
    void (*free)(libusb_transfer* t);
    int (*submit)(libusb_transfer* t);
    int (*cancel)(libusb_transfer* t);
    int (*events)(libusb_context* ctx, timeval* tv, int* completed);
    std::chrono::steady_clock::time_point (*now)();
};
extern transfercalls transfers;

// The devices on the buses of ctx, in the order of bus and address, with
// libusb's own device for each (referenced until the list is freed).
struct listing {
    ~listing();
    std::vector<usbdevice> devices;
    std::vector<libusb_device*> handles;
};
int list(libusb_context* ctx, listing& l);

}  // namespace roads::libusb
