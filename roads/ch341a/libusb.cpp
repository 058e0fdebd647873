// libusb-1.0 on the machine itself: the CH341A road's calls.

#include <algorithm>
#include <memory>

#include "roads/ch341a/ch341a.h"
#include "roads/usb/libusb.h"

namespace roads {
namespace {

// The calls depend on their order: devices() fills l, open() looks its device up there and sets h,
// and the transfers and interface calls then act on h until close(). One object holds at most one
// open device, and copying is deleted because two copies would close the same handle and context
// twice.
class libusbcalls final : public ch341calls {
public:
    libusbcalls() {
        // A failed start leaves ctx null, which keeps the destructor from calling libusb_exit, and
        // initerr holds the error for devices() to give back.
        if ((initerr = libusb_init(&ctx)) < 0) ctx = nullptr;
    }
    libusbcalls(const libusbcalls&) = delete;
    libusbcalls& operator=(const libusbcalls&) = delete;
    ~libusbcalls() override {
        // The context goes last: libusb wants handles closed and devices let go before
        // libusb_exit.
        if (h) libusb_close(h);
        l.reset();
        if (ctx) libusb_exit(ctx);
    }

    int devices(std::vector<usbdevice>& found) override {
        if (!ctx) return initerr;
        l = std::make_unique<libusb::listing>();
        if (int err = libusb::list(ctx, *l)) return err;
        found = l->devices;
        return usbok;
    }
    int open(const usbdevice& d) override {
        if (!l) return usbnotfound;
        for (std::size_t i = 0; i < l->devices.size(); ++i) {
            // devices and handles run in parallel, so the index of the matching bus and address
            // also picks what libusb opens.
            if (l->devices[i].bus == d.bus && l->devices[i].address == d.address) return libusb_open(l->handles[i], &h);
        }
        return usbnodevice;
    }
    int kerneldriver() override { return libusb_kernel_driver_active(h, ch341a::interface); }
    int detach() override { return libusb_detach_kernel_driver(h, ch341a::interface); }
    int claim() override { return libusb_claim_interface(h, ch341a::interface); }
    int release() override { return libusb_release_interface(h, ch341a::interface); }
    int attach() override { return libusb_attach_kernel_driver(h, ch341a::interface); }
    void close() override {
        if (h) libusb_close(h);
        // Nulling h keeps the destructor from closing the handle a second time.
        h = nullptr;
    }
    exchanged exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t want,
                       unsigned timeout) override {
        const libusb::endpoints ep{ch341a::outep, ch341a::inep, ch341a::packet, 0, 128 * ch341a::packet};
        return libusb::exchange(ctx, h, ep, out, n, in, want, timeout);
    }
    exchanged drain(std::uint8_t* in, std::size_t n, unsigned timeout) override {
        int got = 0;
        const int err = libusb_bulk_transfer(h, ch341a::inep, in, static_cast<int>(n), &got, timeout);
        // A timeout can still come with bytes, so the count is returned beside the error; the
        // seam's drain() stops only on a timeout with none.
        return {err, 0, static_cast<std::size_t>(std::max(got, 0))};
    }

private:
    libusb_context* ctx = nullptr;
    int initerr = 0;
    std::unique_ptr<libusb::listing> l;
    libusb_device_handle* h = nullptr;
};

}  // namespace

std::shared_ptr<ch341calls> libusbch341a() { return std::make_shared<libusbcalls>(); }

}  // namespace roads
