#pragma once
// Stand-ins for the USB bridges: a bus of devices, a CH341A whose UIO
// stream and an FTDI chip whose synchronous bit-bang drive a simulated chip,
// each counting its round trips; and a machine with no parallel port that
// answers for either bus, as the roads look for it.

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "roads/ch341a/ch341a.h"
#include "roads/common/os.h"
#include "roads/ftdi/ftdi.h"
#include "sim/eeprom.h"
#include "tests/support/clocked.h"
#include "tests/support/fakeos.h"
#include "tests/support/program.h"

namespace test {

inline roads::usbdevice usbat(std::uint8_t bus, std::uint8_t address, std::uint16_t vendor, std::uint16_t product,
                              std::uint16_t release = 0, bool high = false) {
    roads::usbdevice d;
    d.bus = bus;
    d.address = address;
    d.vendor = vendor;
    d.product = product;
    d.release = release;
    d.highspeed = high;
    return d;
}

inline roads::usbdevice ch341aat(std::uint8_t bus, std::uint8_t address) {
    return usbat(bus, address, roads::ch341a::vendor, roads::ch341a::product, 0x0304);
}

// What both bridges share: the devices on the bus, the one opened, the
// chip on its far end, the calls made and the round trips among them, the
// moment the device is pulled out, and the model time they take.
struct bridge {
    std::vector<roads::usbdevice> bus;
    int listerr = 0;
    std::optional<roads::usbdevice> opened;
    // Model time: each tick the device plays lasts its tick, and each round
    // trip tripns, the chip's clock running on meanwhile. Only a chip made
    // with a cycle on it (the second constructor) reads it.
    modelclock clock;
    std::int64_t tripns = 0;
    bool timed = false;  // the machine's clock is the model's: the road's waits are limited in time
    sim::eeprom chip;
    std::vector<std::string> log;
    long trips = 0;  // exchanges and control transfers, each waiting for its answer
    long exchanges = 0;
    long sent = 0;                     // bytes the road sent in its exchanges
    long unplugafter = -1;             // exchanges that go through before the device is gone
    int pullerr = roads::usbnodevice;  // what the exchanges after them fail with; gone only when usbnodevice
    bool gone = false;
    std::vector<std::string> bad;  // what the road sent that the bridge cannot take
    bool keep = false;             // record every tick's lines in seen
    std::vector<std::uint8_t> seen;
    long ticks = 0;  // ticks the chip has seen

    explicit bridge(const sim::config& c) : chip(c) {}
    // A chip whose cycles last cyclens of the model clock, behind round
    // trips of trip.
    bridge(const sim::config& c, std::int64_t cyclens, std::int64_t trip)
        : tripns(trip), timed(true), chip(ontime(c, clock, cyclens)) {}

    // The chip sees one tick with the data-register byte w, lasting ns.
    void tick(std::uint8_t w, std::int64_t ns) {
        chip.out(w);
        clock.ns += ns;
        ++ticks;
        if (keep) seen.push_back(w);
    }
    // A call that waits for its answer: the road hears back tripns later.
    void roundtrip() {
        ++trips;
        clock.ns += tripns;
    }
    // Counts an exchange; false when the device is gone by then.
    bool answers() {
        roundtrip();
        if (gone) return false;
        if (unplugafter >= 0 && exchanges >= unplugafter) {
            gone = pullerr == roads::usbnodevice;
            return false;
        }
        ++exchanges;
        return true;
    }
};

// The CH341A in its I2C/SPI mode with the 93xx adapter: CS on D0, SK on D3,
// DI on D5, DO on D7. Time passes only in waits, a microsecond a tick; a
// drive or a read comes at the start of the tick it is in, and the chip is
// shown each tick once, as it begins or when a read needs it.
class fakech341a : public roads::ch341calls, public bridge {
public:
    explicit fakech341a(const sim::config& c = {}) : bridge(c) {}
    fakech341a(const sim::config& c, std::int64_t cyclens, std::int64_t trip) : bridge(c, cyclens, trip) {}

    bool bound = false;  // a kernel driver holds the interface
    int openerr = 0, detacherr = 0, claimerr = 0;
    bool claimed = false;

    int devices(std::vector<roads::usbdevice>& found) override {
        log.push_back("devices");
        if (listerr) return listerr;
        found = bus;
        return 0;
    }
    int open(const roads::usbdevice& d) override {
        log.push_back("open " + roads::usbplace(d));
        if (openerr) return openerr;
        opened = d;
        return 0;
    }
    int kerneldriver() override { return bound ? 1 : 0; }
    int detach() override {
        log.push_back("detach");
        if (detacherr) return detacherr;
        bound = false;
        detached = true;
        return 0;
    }
    int claim() override {
        log.push_back("claim");
        if (claimerr) return claimerr;
        claimed = true;
        return 0;
    }
    int release() override {
        log.push_back("release");
        claimed = false;
        if (releaseerr) return releaseerr;
        return gone ? roads::usbnodevice : 0;
    }
    int attach() override {
        log.push_back("attach");
        if (attacherr) return attacherr;
        if (gone) return roads::usbnodevice;
        bound = detached;
        detached = false;
        return 0;
    }
    void close() override {
        log.push_back("close");
        opened.reset();
    }

    roads::exchanged exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t want,
                              unsigned timeout) override {
        if (timeout == 0) bad.push_back("an exchange with no deadline");
        if (!answers()) return {pullerr, 0, 0};
        // Pulled out after the first cutpackets packets of this exchange:
        // those went out and their reads came back, the rest did not.
        const bool cut = cutpackets >= 0 && static_cast<std::size_t>(cutpackets) * roads::ch341a::packet < n;
        if (cut) n = static_cast<std::size_t>(cutpackets) * roads::ch341a::packet;
        sent += static_cast<long>(n);
        if (!opened || !claimed) bad.push_back("an exchange with no device claimed");
        std::size_t reads = 0;
        for (std::size_t at = 0; at < n; at += roads::ch341a::packet) {
            const std::size_t len = std::min(roads::ch341a::packet, n - at);
            if (len < roads::ch341a::packet && at + len != n) bad.push_back("a short packet before the last");
            if (out[at] != roads::ch341a::stream) bad.push_back("a packet that is no UIO stream");
            bool ended = false;
            for (std::size_t i = at + 1; i < at + len; ++i) {
                const std::uint8_t b = out[i];
                if (ended) {
                    bad.push_back("bytes after the end of a packet");
                    break;
                }
                if (b == roads::ch341a::end) ended = true;
                else if ((b & 0xC0) == roads::ch341a::direction) dir = b & 0x3F;
                else if ((b & 0xC0) == roads::ch341a::drive) {
                    if (shown > now) bad.push_back("a drive after a read in the same tick");
                    pins = b & 0x3F;
                } else if ((b & 0xC0) == roads::ch341a::wait) {
                    const unsigned k = b & 0x3F;
                    if (k == 0) bad.push_back("a wait of 0 us");
                    for (; shown < now + k; ++shown) tick(lines(), roads::ch341a::tickns);
                    now += k;
                } else if (b == roads::ch341a::sample) {
                    if (shown == now) {
                        tick(lines(), roads::ch341a::tickns);
                        ++shown;
                    }
                    const std::uint8_t inputs = static_cast<std::uint8_t>(~dir & 0x7F);
                    const std::uint8_t level =
                        static_cast<std::uint8_t>((pins & dir) | inputs | (chip.dout() ? 0x80 : 0x00));
                    if (reads < want) in[reads] = level;
                    ++reads;
                } else {
                    bad.push_back("an unknown sub-command");
                }
            }
            if (!ended) bad.push_back("a packet with no end mark");
        }
        if (cut) {
            gone = true;
            return {roads::usbnodevice, n, std::min(reads, want)};
        }
        if (reads != want)
            bad.push_back("asked for " + std::to_string(want) + " samples, " + std::to_string(reads) + " read");
        // What an earlier command's packets read and nobody took comes
        // back first; what this exchange does not take waits for the next.
        if (!stale.empty()) {
            std::vector<std::uint8_t> all(stale.begin(), stale.end());
            all.insert(all.end(), in, in + std::min(reads, want));
            std::copy_n(all.begin(), std::min(reads, want), in);
            stale.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(reads, want)), all.end());
        }
        return {0, n, std::min(reads, want)};
    }

    // A round trip, but no exchange: unplugafter counts exchanges only.
    roads::exchanged drain(std::uint8_t* in, std::size_t n, unsigned timeout) override {
        // libusb waits for ever on a read of no timeout, for a programmer
        // that has nothing to give.
        if (timeout == 0) bad.push_back("a read with no deadline");
        roundtrip();
        ++drains;
        if (gone) return {roads::usbnodevice, 0, 0};
        if (!opened || !claimed) bad.push_back("a drain with no device claimed");
        if (drainerr) return {drainerr, 0, 0};
        if (babbles) {
            std::fill_n(in, n, 0xFF);
            return {0, 0, n};
        }
        if (stale.empty()) return {roads::usbtimeout, 0, 0};
        // A read that times out returns what came before it; libusb says
        // both at once.
        const std::size_t k = std::min({n, stale.size(), dribbles ? roads::ch341a::packet : n});
        std::copy_n(stale.begin(), k, in);
        stale.erase(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>(k));
        return {dribbles ? roads::usbtimeout : 0, 0, k};
    }

    std::uint8_t dir = 0, pins = 0;
    long drains = 0;
    int drainerr = 0;
    bool babbles = false;   // the bulk IN stream never runs dry
    bool dribbles = false;  // each read of what is left brings a packet and times out
    int releaseerr = 0, attacherr = 0;
    long cutpackets = -1;  // the packets of the next exchange that go out before the device is gone
    // Reply bytes waiting in the programmer from packets of a command that
    // ended before it read them (one killed, say).
    std::deque<std::uint8_t> stale;

private:
    // The data-register byte of the pins that drive.
    std::uint8_t lines() const {
        const std::uint8_t d = pins & dir;
        return static_cast<std::uint8_t>((d & roads::ch341a::cs ? 1 : 0) | (d & roads::ch341a::sk ? 2 : 0) |
                                         (d & roads::ch341a::di ? 4 : 0));
    }
    bool detached = false;
    std::uint64_t now = 0;    // microseconds of the stream so far
    std::uint64_t shown = 0;  // ticks the chip has been shown
};

// An FTDI chip in synchronous bit-bang: for each byte it reads the pins,
// then drives the byte on the pins that are outputs; the chip is wired to
// the pins of wiring (the default of the road unless a test says
// otherwise). An input pin with nothing on it reads 1.
class fakeftdi : public roads::fticalls, public bridge {
public:
    explicit fakeftdi(const sim::config& c = {}) : bridge(c) {}
    fakeftdi(const sim::config& c, std::int64_t cyclens, std::int64_t trip) : bridge(c, cyclens, trip) {}

    struct named {
        std::string description, serial;
        int err = 0;
    };
    std::vector<named> names;  // for bus[i]; none: no strings
    roads::ftdi::pins wiring;
    bool sio = true;  // ftdi_sio is bound to the interface
    int openerr = 0;
    std::string openerror;  // what libftdi says of an open that failed
    int bitmodeerr = 0, rateerr = 0;
    std::uint8_t mode = 0, outputs = 0, latch = 0;
    int rate = 0, latencyms = 16;
    long cutbytes = -1;  // the bytes of the next exchange that go out before the device is gone

    int devices(std::vector<roads::usbdevice>& found) override {
        log.push_back("devices");
        if (listerr) return listerr;
        found = bus;
        return 0;
    }
    int strings(const roads::usbdevice& d, std::string& description, std::string& serial) override {
        for (std::size_t i = 0; i < bus.size() && i < names.size(); ++i) {
            if (bus[i].bus != d.bus || bus[i].address != d.address) continue;
            if (names[i].err) return names[i].err;
            description = names[i].description;
            serial = names[i].serial;
            return 0;
        }
        return roads::usbother;
    }
    int open(const roads::usbdevice& d) override {
        log.push_back("open " + roads::usbplace(d));
        roundtrip();  // libftdi resets the chip as it opens it
        if (openerr) {
            said = openerror;
            return openerr;
        }
        opened = d;
        wassio = sio;
        sio = false;
        return 0;
    }
    int bitmode(std::uint8_t mask, std::uint8_t m) override {
        log.push_back("bitmode " + hex(mask) + " " + hex(m));
        roundtrip();
        if (gone) return fail("USB device unavailable");
        if (bitmodeerr) return fail("unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
        mode = m;
        outputs = mask;
        return 0;
    }
    int baudrate(int r) override {
        log.push_back("baudrate " + std::to_string(r));
        roundtrip();
        if (rateerr) return fail("Unsupported baudrate. Note: bitbang baudrates are automatically multiplied by 4");
        rate = r;
        return 0;
    }
    int latency(std::uint8_t ms) override {
        log.push_back("latency " + std::to_string(ms));
        roundtrip();
        latencyms = ms;
        return 0;
    }
    int flush() override {
        log.push_back("flush");
        roundtrip();
        return 0;
    }
    int close() override {
        log.push_back("close");
        opened.reset();
        sio = wassio;  // the kernel's serial driver comes back
        return 0;
    }
    std::string error() const override { return said; }

    roads::exchanged exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t want,
                              unsigned timeout) override {
        if (timeout == 0) bad.push_back("an exchange with no deadline");
        if (!answers()) return {pullerr, 0, 0};
        // Pulled out after the first cutbytes bytes of this exchange: those
        // went out and their samples came back.
        const bool cut = cutbytes >= 0 && static_cast<std::size_t>(cutbytes) < n;
        if (cut) n = want = static_cast<std::size_t>(cutbytes);
        sent += static_cast<long>(n);
        if (!opened || mode != roads::ftdi::syncbitbang) bad.push_back("an exchange outside synchronous bit-bang");
        if (want != n) bad.push_back("a sample asked for that no byte brings");
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t pinsnow = static_cast<std::uint8_t>((latch & outputs) | ~outputs);
            const auto dobit = static_cast<std::uint8_t>(1U << wiring.dout);
            if (!(outputs & dobit))
                pinsnow = static_cast<std::uint8_t>(chip.dout() ? pinsnow | dobit : pinsnow & ~dobit);
            if (i < want) in[i] = pinsnow;
            latch = out[i];
            const std::uint8_t driven = latch & outputs;
            // Each byte is held for a tick of the rate the road set.
            tick(static_cast<std::uint8_t>((driven >> wiring.cs & 1) | (driven >> wiring.sk & 1) << 1 |
                                           (driven >> wiring.di & 1) << 2),
                 rate > 0 ? 1'000'000'000 / rate : 0);
        }
        if (cut) {
            gone = true;
            return {roads::usbnodevice, n, n};
        }
        return {0, n, std::min(n, want)};
    }

private:
    static std::string hex(unsigned v) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02x", v);
        return b;
    }
    int fail(const char* what) {
        said = what;
        return -1;
    }
    bool wassio = false;
    std::string said;
};

// The files of a command on a bridge that is pulled out halfway: an old
// image a save must leave as it was, and an image for a load; and what a
// load says when it has written 3 cells.
struct unplugged {
    tempdir dir;
    const std::string old = "the old image";
    unplugged() {
        writefile(dir.path("keep.bin"), old);
        writefile(dir.path("in.bin"), std::string(512, '\x5A'));
    }
    std::string loadstopped(const std::string& gone) {
        return "loading from " + dir.path("in.bin") + "\n" + gone +
               "; the load stopped with 3 of 256 words written from " + dir.path("in.bin") +
               " (word 3 may also have been erased or written), and the chip may be left write-enabled: nothing more"
               " can be sent to it (load the image again once the port works)\n";
    }
    // The old image is whole, and no temporary file is left.
    void untouched() {
        EXPECT_EQ(readfile(dir.path("keep.bin")), old);
        EXPECT_EQ(leftovers(dir.path("")), std::vector<std::string>{});
    }
};

// After a run on b was cut short by failure: the next run fails the same
// without a round trip, and the end of the command says the same again.
inline void expectended(bus::seam& seam, const bridge& b, const std::string& failure) {
    const long trips = b.trips;
    bus::tickrun next;
    std::fill_n(next.extend(30), 30, 0);
    EXPECT_EQ(faultof([&] { seam.carry(next); }), failure);
    EXPECT_EQ(b.trips, trips) << "nothing more sent";
    EXPECT_EQ(faultof([&] { seam.finish(); }), failure);
}

// A machine with neither a parallel port nor the right to port
// instructions, whose USB is the bridge B.
template <class B>
class machine : public roads::machine, public B {
public:
    using B::B;
    // The bridge's calls, held by the machine: the road gets them without
    // owning them.
    roads::usbcalls<roads::ch341calls> ch341a() override {
        if constexpr (std::is_base_of_v<roads::ch341calls, B>)
            return {std::shared_ptr<roads::ch341calls>(std::shared_ptr<void>(), this)};
        return {};
    }
    roads::usbcalls<roads::fticalls> ftdi() override {
        if constexpr (std::is_base_of_v<roads::fticalls, B>)
            return {std::shared_ptr<roads::fticalls>(std::shared_ptr<void>(), this)};
        return {};
    }
    std::int64_t nowns() override { return this->timed ? this->clock.ns : -1; }
    int open(const char*, int) override {
        errno = ENOENT;
        return -1;
    }
    int ioctl(int, unsigned long, void*) override {
        errno = EBADF;
        return -1;
    }
    int close(int) override {
        errno = EBADF;
        return -1;
    }
    int ioperm(unsigned long, unsigned long, int) override {
        errno = EPERM;
        return -1;
    }
    std::optional<std::string> readtext(const std::string&) override { return std::nullopt; }
    std::vector<std::string> entries(const std::string&) override { return {}; }
    std::optional<std::string> group(const std::string&) override { return std::nullopt; }
    void outb(std::uint8_t, std::uint16_t) override {}
    std::uint8_t inb(std::uint16_t) override { return 0xFF; }
};

}  // namespace test
