#pragma once
// A USB device of the test's own, plugged into a running Linux kernel through
// USB/IP's virtual host controller (vhci_hcd): the kernel enumerates it and
// binds its drivers as for a device on a cable, and every transfer comes to
// this process as a USB/IP message on a socket handed to vhci_hcd.
//
// The core (link) speaks the protocol of the kernel's
// Documentation/usb/usbip_protocol.rst: CMD_SUBMIT answered by RET_SUBMIT,
// CMD_UNLINK by RET_UNLINK, every field big-endian, a 48-byte header. It
// answers the standard requests on endpoint 0 from the model's descriptors
// and leaves everything else to the model: vendor and class requests, and
// the bulk endpoints. SET_ADDRESS never arrives; vhci_hcd answers it itself.
//
// A model is one kind of device (an FTDI bridge, a CH341A): what it is
// (descriptors, speed) and how it answers. Models hold no protocol state of
// USB/IP, so that each is a file of its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace usbip {

using clock = std::chrono::steady_clock;

// The kernel's enum usb_device_speed, as vhci_hcd's attach file takes it.
enum class speed : std::uint32_t { full = 2, high = 3 };

// The setup packet of a control transfer.
struct setup {
    std::uint8_t type = 0;  // bmRequestType: 0x80 device to host; 0x60 the kind (0 standard, 0x40 vendor)
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool in() const { return (type & 0x80) != 0; }
    bool standard() const { return (type & 0x60) == 0; }
    bool vendor() const { return (type & 0x60) == 0x40; }
};

// What a transfer came to, as RET_SUBMIT's status: 0, or a negative errno.
inline constexpr int done = 0;
inline constexpr int stall = -32;  // -EPIPE
// A bulk transfer the device cannot finish yet (an IN with nothing to give,
// an OUT the device has no room for): it stays queued, as a device that
// NAKs holds it.
inline constexpr int later = 1;

// What the device says of itself. Lengths and counts inside the descriptors
// are the model's to get right; the core hands them out as they stand.
struct descriptors {
    std::vector<std::uint8_t> device;     // 18 bytes
    std::vector<std::uint8_t> config;     // the whole configuration: its interfaces and endpoints
    std::vector<std::uint8_t> qualifier;  // the device qualifier of a high-speed device; empty: stall
    std::vector<std::string> strings;     // string descriptor 1, 2, ... (index 0 is US English)
};

class model {
public:
    virtual ~model() = default;
    virtual usbip::speed speed() const = 0;
    virtual const usbip::descriptors& descriptors() const = 0;
    // SET_CONFIGURATION: 0 unconfigured, else the configuration's value.
    virtual void configure(int value) { (void)value; }
    // A control request other than the standard ones. out holds its data
    // stage (host to device); an IN request appends its answer to in (the
    // core cuts it to wLength). done, or stall for a request it does not know.
    virtual int control(const setup& s, std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) = 0;
    // A bulk OUT transfer to endpoint ep (its number, without the direction
    // bit): the model takes what it has room for from the front of data and
    // adds it to taken. done once it has taken all of data; later to keep the
    // rest queued until a transfer has been answered (the room the device
    // waits for comes from an IN transfer taking its data away); or stall.
    virtual int bulkout(int ep, std::span<const std::uint8_t> data, std::size_t& taken) {
        (void)ep, (void)data, (void)taken;
        return stall;
    }
    // A bulk IN transfer of at most max bytes from endpoint ep: appends them
    // to in and returns done; or returns later with again set to when to ask
    // next (clock::time_point::max(): only after the next OUT transfer).
    virtual int bulkin(int ep, std::size_t max, std::vector<std::uint8_t>& in, clock::time_point now,
                       clock::time_point& again) {
        (void)ep, (void)max, (void)in, (void)now, (void)again;
        return stall;
    }
    // The device has been pulled out: the link answers nothing more.
    virtual bool gone() const { return false; }
    // The device holds nothing for the host and nothing of the host's still
    // to carry out: whatever the host sends now, it sends having had every
    // answer to what it sent before.
    virtual bool idle() const { return true; }
    // A descriptor that becomes readable when the device has something new
    // for a queued IN transfer that it answered with later and no time (a
    // board of its own thread); -1: none. Whoever serves the link polls it,
    // reads what it holds and pokes the link.
    virtual int wakefd() const { return -1; }
};

// A 16-bit field of a descriptor, low byte first.
inline void put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
    d.at(at) = static_cast<std::uint8_t>(v & 0xFFU);
    d.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// String descriptor i of d: 0 the language table, else d.strings[i - 1] as
// UTF-16LE (the strings are ASCII); empty when there is no such string.
std::vector<std::uint8_t> stringdescriptor(const descriptors& d, std::uint8_t i);

// What went over the link, for the test to judge.
struct counts {
    long submits = 0;   // CMD_SUBMIT, every endpoint
    long controls = 0;  // of them on endpoint 0
    long bulkouts = 0;
    long bulkins = 0;   // bulk IN transfers answered
    long stalls = 0;    // answered with a stall
    long unlinks = 0;   // CMD_UNLINK of a transfer still queued
    long lateunlinks = 0;  // CMD_UNLINK of one already answered
    // Control and bulk OUT transfers submitted while every such transfer
    // before them has been answered, no answer is held on its way and the
    // device is idle: each starts a round trip, the host having had every
    // answer before it went on. What a host sends while it has answers to
    // come counts with the round trip it is in, and IN transfers, which
    // only make room for answers, count for none.
    long roundtrips = 0;
    long held = 0;  // bulk IN answers held for the round trip before they went
    std::vector<setup> stalled;  // the control requests answered with a stall, the first 32
};

// The device's end of the socket handed to vhci_hcd.
class link {
public:
    // fd: a connected stream socket, taken over (closed with the link).
    link(model& m, int fd);
    ~link();
    link(const link&) = delete;
    link& operator=(const link&) = delete;

    int fd() const { return sock; }
    // Takes in one message and answers what can be answered now. False when
    // the kernel has let go of the device (the socket closed, or a message
    // that is not USB/IP); the link is then dead.
    bool serve(clock::time_point now);
    // Answers queued bulk transfers that can be answered now; returns when
    // the next IN transfer is due (clock::time_point::max() for none).
    clock::time_point poke(clock::time_point now);
    const usbip::counts& counts() const { return seen; }
    // No answer to a bulk IN transfer reaches the host sooner than trip
    // after the device last took data of a bulk OUT transfer, answers in the
    // order made: a round trip from what the host sends to what it hears
    // back takes trip at least, as behind a loaded host or a hub, while the
    // device and its chip go on in real time. What the device made in one
    // go comes back together after trip, however many transfers carry it.
    // Zero: at once. Other answers are never held.
    void hold(clock::duration delay) { trip = delay; }

private:
    struct queued {
        std::uint32_t seqnum;
        int ep;
        bool in;
        std::size_t max;                // IN: the most it takes
        std::vector<std::uint8_t> out;  // OUT: its data
        std::size_t taken = 0;          // OUT: how much of it the device took
    };
    bool submit(const std::uint8_t* head, clock::time_point now);
    bool unlink(const std::uint8_t* head);
    int standard(const setup& s, std::vector<std::uint8_t>& in);
    bool answer(std::uint32_t seqnum, int status, std::uint32_t actual, const std::vector<std::uint8_t>& in);
    // An answer to a bulk IN transfer: sent, or held until trip has passed.
    bool answerin(std::uint32_t seqnum, int status, std::uint32_t actual, const std::vector<std::uint8_t>& in,
                  clock::time_point now);
    // Sends the held answers due by now; false when the socket failed.
    bool release(clock::time_point now);
    struct heldanswer {
        clock::time_point due;
        std::uint32_t seqnum;
        int status;
        std::uint32_t actual;
        std::vector<std::uint8_t> data;
    };

    model& dev;
    int sock;
    std::deque<queued> waiting;  // bulk transfers not yet answered, in the order they came
    std::deque<heldanswer> outbox;  // answers made, not yet sent, the earliest due first
    clock::duration trip{};
    clock::time_point lastout{};  // when the device last took OUT data
    int configuration = 0;
    usbip::counts seen;
};

// A device plugged into vhci_hcd: the link's socket and the root-hub port
// it went to (the number vhci_hcd's detach file takes).
struct plugged {
    int fd = -1;
    int port = -1;
};

// Plugs a device of speed s in: the first free port of the hub that takes
// that speed (vhci_hcd's status file), a socket pair whose one end goes to
// vhci_hcd's attach file as "PORT FD DEVID SPEED" and is closed here, the
// other end returned. devid is what every message of the device carries
// (bus << 16 | device number). Throws std::runtime_error naming the file
// and the reason.
plugged attach(speed s, std::uint32_t devid, const std::string& vhci = "/sys/devices/platform/vhci_hcd.0");

}  // namespace usbip
