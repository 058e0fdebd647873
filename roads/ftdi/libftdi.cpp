// libftdi1 on the machine itself: the FTDI road's calls. The runs go
// through libusb on the handle libftdi opened, with the two modem-status
// bytes that begin each of the chip's packets left out.

#include <ftdi.h>

#include <memory>
#include <string>

#include "roads/ftdi/ftdi.h"
#include "roads/usb/libusb.h"

namespace roads {
namespace {

// Wraps one libftdi context behind the road's calls. devices() must run first: it keeps the libusb
// listing in which strings() and open() look a device up by bus and address. open() then leaves
// the handle in the context and the endpoints in ep, and exchange() runs on both through libusb
// directly. Failures that libftdi reports in open() and the setup calls leave their words in text
// for error().
class ftdilibrary final : public fticalls {
public:
    ftdilibrary() : ctx(ftdi_new()) {}
    ftdilibrary(const ftdilibrary&) = delete;
    ftdilibrary& operator=(const ftdilibrary&) = delete;
    ~ftdilibrary() override {
        if (!ctx) return;
        if (isopen) ftdi_usb_close(ctx);
        // The listing came from the context's libusb session, which ftdi_free ends, so it has to
        // go first.
        l.reset();
        ftdi_free(ctx);
    }

    int devices(std::vector<usbdevice>& found) override {
        if (!ctx) return usbnomem;
        l = std::make_unique<libusb::listing>();
        if (int err = libusb::list(ctx->usb_ctx, *l)) return err;
        found = l->devices;
        return usbok;
    }

    int strings(const usbdevice& d, std::string& description, std::string& serial) override {
        libusb_device* dev = find(d);
        if (!dev) return usbnodevice;
        char desc[128] = "", ser[128] = "";
        if (ftdi_usb_get_strings2(ctx, dev, nullptr, 0, desc, sizeof desc, ser, sizeof ser) < 0) return usbother;
        description = desc;
        serial = ser;
        return usbok;
    }

    int open(const usbdevice& d) override {
        libusb_device* dev = find(d);
        if (!dev) return usbnodevice;
        // libftdi says only that libusb_open failed: asked first, libusb
        // tells why (a permission refused, a device gone).
        libusb_device_handle* h = nullptr;
        if (int err = libusb_open(dev, &h)) return err;
        libusb_close(h);
        // Set before the open, because libftdi detaches the kernel driver while opening and
        // reattaches it on close.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        if (ftdi_set_interface(ctx, INTERFACE_A) < 0) return failed(usbother);
        // libftdi answers -5 when the interface cannot be claimed, and -8 when that follows a
        // refused permission to detach the driver.
        switch (ftdi_usb_open_dev(ctx, dev)) {
        case 0: break;
        case -8: return failed(usbaccess);
        case -5: return failed(usbbusy);
        default: return failed(usbother);
        }
        isopen = true;
        // libftdi names endpoints from the chip's side: in_ep is the one the host writes. The 2 is
        // the status bytes heading each packet, so a 64-byte packet carries 62 samples.
        ep = {static_cast<unsigned char>(ctx->in_ep), static_cast<unsigned char>(ctx->out_ep), ctx->max_packet_size, 2,
              ftdi::chunkof(d)};
        return usbok;
    }

    int bitmode(std::uint8_t outputs, std::uint8_t mode) override {
        return kepterror(ftdi_set_bitmode(ctx, outputs, mode));
    }
    int baudrate(int rate) override { return kepterror(ftdi_set_baudrate(ctx, rate)); }
    int latency(std::uint8_t ms) override { return kepterror(ftdi_set_latency_timer(ctx, ms)); }
    int flush() override { return kepterror(ftdi_tcioflush(ctx)); }
    int close() override {
        // Cleared even if the close fails, so that the destructor does not close again.
        isopen = false;
        return kepterror(ftdi_usb_close(ctx));
    }
    std::string error() const override { return text; }

    exchanged exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t want,
                       unsigned timeout) override {
        return libusb::exchange(ctx->usb_ctx, ctx->usb_dev, ep, out, n, in, want, timeout);
    }

private:
    libusb_device* find(const usbdevice& d) const {
        if (!l) return nullptr;
        // handles[i] belongs to devices[i]. A replugged device usually gets a new address, and is
        // then not found until devices() runs again.
        for (std::size_t i = 0; i < l->devices.size(); ++i) {
            if (l->devices[i].bus == d.bus && l->devices[i].address == d.address) return l->handles[i];
        }
        return nullptr;
    }
    int failed(int err) {
        text = ftdi_get_error_string(ctx);
        return err;
    }
    int kepterror(int result) {
        // A success leaves the last failure's words in place.
        if (result < 0) text = ftdi_get_error_string(ctx);
        return result;
    }

    ftdi_context* ctx;
    std::unique_ptr<libusb::listing> l;
    bool isopen = false;
    libusb::endpoints ep{};
    std::string text;
};

}  // namespace

// Never nullptr here: if ftdi_new failed, devices() answers usbnomem.
std::shared_ptr<fticalls> libftdicalls() { return std::make_shared<ftdilibrary>(); }

}  // namespace roads
