// libusb-1.0 on the machine itself: the exchange of a run with a bridge,
// and the devices on the buses.

#include "roads/usb/libusb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace roads::libusb {
namespace {

constexpr bool same(usberror ours, libusb_error theirs) { return static_cast<int>(ours) == static_cast<int>(theirs); }
static_assert(same(usbio, LIBUSB_ERROR_IO) && same(usbaccess, LIBUSB_ERROR_ACCESS) &&
              same(usbnodevice, LIBUSB_ERROR_NO_DEVICE) && same(usbbusy, LIBUSB_ERROR_BUSY) &&
              same(usbtimeout, LIBUSB_ERROR_TIMEOUT) && same(usbpipe, LIBUSB_ERROR_PIPE) &&
              same(usbnotsupported, LIBUSB_ERROR_NOT_SUPPORTED) && same(usbother, LIBUSB_ERROR_OTHER));

int statuserror(libusb_transfer_status s) {
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return usbok;
    case LIBUSB_TRANSFER_TIMED_OUT: return usbtimeout;
    case LIBUSB_TRANSFER_STALL: return usbpipe;
    case LIBUSB_TRANSFER_NO_DEVICE: return usbnodevice;
    case LIBUSB_TRANSFER_OVERFLOW: return usboverflow;
    default: return usbio;
    }
}

// The OUT transfers in flight at once: enough that a run of 64 cells' reads
// (16 KiB) goes out at once in chunks of 512 bytes and more, so that the
// bridge never waits between chunks for the host to send the next; no more,
// so that a failure stops the run soon.
constexpr std::size_t outflight = 32;
constexpr std::size_t inflight = 4;

struct job;
struct slot {
    job* owner = nullptr;
    libusb_transfer* t = nullptr;
    std::vector<unsigned char> buffer;
    bool busy = false;
};

struct job {
    endpoints ep;
    const std::uint8_t* out = nullptr;
    std::size_t n = 0, next = 0, sent = 0;
    std::uint8_t* in = nullptr;
    std::size_t want = 0, got = 0;
    int err = usbok;
    bool stopping = false;
    std::vector<slot> outs, ins;

    bool pending() const {
        return std::any_of(outs.begin(), outs.end(), [](const slot& s) { return s.busy; }) ||
               std::any_of(ins.begin(), ins.end(), [](const slot& s) { return s.busy; });
    }
    bool done() const { return got >= want && sent >= n; }
    void submit(slot& s) {
        if (int e = transfers.submit(s.t); e < 0) {
            if (!err) err = e;
            return;
        }
        s.busy = true;
    }
    // The next chunk of the bytes to send, in s.
    void sendnext(slot& s) {
        const std::size_t k = std::min(ep.chunk, n - next);
        std::memcpy(s.buffer.data(), out + next, k);
        s.t->length = static_cast<int>(k);
        next += k;
        submit(s);
    }
};

void LIBUSB_CALL wentout(libusb_transfer* t) {
    slot& s = *static_cast<slot*>(t->user_data);
    job& j = *s.owner;
    s.busy = false;
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        j.sent += static_cast<std::size_t>(t->actual_length);
        if (j.next < j.n && !j.stopping && !j.err) j.sendnext(s);
    } else if (t->status != LIBUSB_TRANSFER_CANCELLED && !j.err) {
        j.err = statuserror(t->status);
    }
}

void LIBUSB_CALL camein(libusb_transfer* t) {
    slot& s = *static_cast<slot*>(t->user_data);
    job& j = *s.owner;
    s.busy = false;
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        // Each packet of the transfer starts with what the bridge puts
        // before its payload.
        const auto actual = static_cast<std::size_t>(t->actual_length);
        for (std::size_t at = 0; at < actual; at += j.ep.packet) {
            const std::size_t len = std::min(j.ep.packet, actual - at);
            if (len <= j.ep.status) continue;
            const std::size_t take = std::min(len - j.ep.status, j.want - j.got);
            std::memcpy(j.in + j.got, t->buffer + at + j.ep.status, take);
            j.got += take;
        }
        if (j.got < j.want && !j.stopping && !j.err) j.submit(s);
    } else if (t->status != LIBUSB_TRANSFER_CANCELLED && !j.err) {
        j.err = statuserror(t->status);
    }
}

}  // namespace

exchanged exchange(libusb_context* ctx, libusb_device_handle* h, const endpoints& ep, const std::uint8_t* out,
                   std::size_t n, std::uint8_t* in, std::size_t want, unsigned timeout) {
    // On the heap: a transfer the bridge never gives back keeps its job.
    auto owned = std::make_unique<job>();
    job& j = *owned;
    j.ep = ep;
    j.out = out;
    j.n = n;
    j.in = in;
    j.want = want;
    // Room for whole packets, so that no packet overflows a transfer.
    const std::size_t inlength = std::max(ep.packet, ep.chunk / ep.packet * ep.packet);
    j.outs.resize(std::min(outflight, (n + ep.chunk - 1) / ep.chunk));
    j.ins.resize(want ? inflight : 0);
    auto make = [&](slot& s, unsigned char endpoint, std::size_t length, libusb_transfer_cb_fn done) {
        s.owner = &j;
        s.buffer.resize(length);
        s.t = transfers.alloc(0);
        if (!s.t) {
            j.err = usbnomem;
            return;
        }
        libusb_fill_bulk_transfer(s.t, h, endpoint, s.buffer.data(), static_cast<int>(length), done, &s, 0);
    };
    for (slot& s : j.ins) make(s, ep.in, inlength, camein);
    for (slot& s : j.outs) make(s, ep.out, ep.chunk, wentout);
    // The answer's transfers first: the bridge never waits for room for it.
    for (slot& s : j.ins) {
        if (!j.err) j.submit(s);
    }
    for (slot& s : j.outs) {
        if (!j.err && j.next < j.n) j.sendnext(s);
    }
    const auto deadline = transfers.now() + std::chrono::milliseconds(timeout);
    while (!j.err && !j.done()) {
        timeval tv{0, 100000};
        const int e = transfers.events(ctx, &tv, nullptr);
        if (e < 0 && e != LIBUSB_ERROR_INTERRUPTED) j.err = e;
        else if (transfers.now() > deadline) j.err = usbtimeout;
    }
    // Whatever is still queued is taken back before its buffer goes.
    j.stopping = true;
    for (slot& s : j.ins) {
        if (s.busy) transfers.cancel(s.t);
    }
    for (slot& s : j.outs) {
        if (s.busy) transfers.cancel(s.t);
    }
    for (int rounds = 0; j.pending() && rounds < 100; ++rounds) {
        timeval tv{0, 100000};
        transfers.events(ctx, &tv, nullptr);
    }
    const exchanged m{j.err, j.sent, j.got};
    if (j.pending()) {
        // Never freed under libusb, which still holds a transfer of it.
        owned.release();
        return m;
    }
    for (slot& s : j.ins) transfers.free(s.t);
    for (slot& s : j.outs) transfers.free(s.t);
    return m;
}

transfercalls transfers = {libusb_alloc_transfer,
                           libusb_free_transfer,
                           libusb_submit_transfer,
                           libusb_cancel_transfer,
                           libusb_handle_events_timeout_completed,
                           std::chrono::steady_clock::now};

listing::~listing() {
    for (libusb_device* d : handles) libusb_unref_device(d);
}

int list(libusb_context* ctx, listing& l) {
    libusb_device** all = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &all);
    if (count < 0) return static_cast<int>(count);
    std::vector<std::pair<usbdevice, libusb_device*>> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(all[i], &desc) < 0) continue;
        usbdevice d;
        d.bus = libusb_get_bus_number(all[i]);
        d.address = libusb_get_device_address(all[i]);
        d.vendor = desc.idVendor;
        d.product = desc.idProduct;
        d.release = desc.bcdDevice;
        d.highspeed = libusb_get_device_speed(all[i]) >= LIBUSB_SPEED_HIGH;
        found.emplace_back(d, libusb_ref_device(all[i]));
    }
    libusb_free_device_list(all, 1);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.bus, a.first.address) < std::pair(b.first.bus, b.first.address);
    });
    for (auto& [d, h] : found) {
        l.devices.push_back(d);
        l.handles.push_back(h);
    }
    return usbok;
}

}  // namespace roads::libusb
