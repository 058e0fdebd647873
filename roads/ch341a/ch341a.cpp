// The CH341A road: how the programmer is found and opened, the UIO stream a
// run becomes, and its release.

#include "roads/ch341a/ch341a.h"

#include "bus/wire.h"
#include "roads/common/road.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace roads {
namespace ch341a {
namespace {

// The D0..D5 levels of each data-register byte (CS 0x01, SK 0x02, DI 0x04).
constexpr std::array<std::uint8_t, 8> levels = [] {
    std::array<std::uint8_t, 8> t{};
    for (unsigned w = 0; w < 8; ++w)
        t[w] = static_cast<std::uint8_t>((w & 1 ? cs : 0) | (w & 2 ? sk : 0) | (w & 4 ? di : 0));
    return t;
}();

}  // namespace

std::size_t encode(const bus::tickrun& r, std::uint8_t& pins, std::vector<std::uint8_t>& bytes) {
    const std::size_t n = r.size();
    const std::uint8_t* lines = r.lines();
    const auto sampled = r.sampled();
    // A tick takes at most three sub-commands (a drive, a sample, a wait),
    // a packet thirty.
    const std::size_t start = bytes.size();
    bytes.resize(start + (3 * n / subcommands + 2) * packet);
    std::uint8_t* p = bytes.data() + start;
    std::size_t room = 0;  // sub-commands left in the packet being filled
    bool open = false;
    auto put = [&](std::uint8_t b) {
        if (room == 0) {
            if (open) *p++ = end;
            *p++ = stream;
            room = subcommands;
            open = true;
        }
        *p++ = b;
        --room;
    };
    std::uint32_t held = 0;  // microseconds since the last sub-command that was not a wait
    auto hold = [&] {
        for (; held > 0;) {
            const std::uint32_t k = std::min<std::uint32_t>(held, longestwait);
            put(static_cast<std::uint8_t>(wait | k));
            held -= k;
        }
    };
    std::size_t next = 0, reads = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = levels[lines[i] & 7U];
        const bool read = next < sampled.size() && sampled[next] == i;
        if (v != pins || read) {
            hold();
            if (v != pins) put(static_cast<std::uint8_t>(drive | v));
            pins = v;
            if (read) {
                put(sample);
                ++reads;
                while (next < sampled.size() && sampled[next] == i) ++next;
            }
        }
        ++held;
    }
    hold();
    if (open) *p++ = end;
    bytes.resize(static_cast<std::size_t>(p - bytes.data()));
    return reads;
}

void statuses(bus::tickrun& r, const std::uint8_t* samples) {
    const auto sampled = r.sampled();
    std::uint8_t* status = r.status();
    std::uint8_t last = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (next < sampled.size() && sampled[next] == i) {
            last = (*samples++ & dout) ? bus::dout.mask : std::uint8_t{0};
            while (next < sampled.size() && sampled[next] == i) ++next;
        }
        status[i] = last;
    }
}

std::size_t ticksin(const std::uint8_t* bytes, std::size_t n) {
    std::size_t ticks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each packet's command byte and end mark are no sub-commands.
        const std::size_t at = i % packet;
        if (at == 0 || bytes[i] == end) continue;
        if ((bytes[i] & 0xC0) == wait) ticks += bytes[i] & 0x3FU;
    }
    return ticks;
}

}  // namespace ch341a

namespace {

// What the chip's supply has to do with an answer that never came.
constexpr std::string_view supplyhint =
    "the black CH341A boards give the chip 3.3 V while a 93C66, like every 93Cxx part, needs 5 V"
    " (93LCxx and 93AAxx parts work at 3.3 V)";

const std::string_view accepted = "ch341a[:BUS/ADDR]";

std::string nameof(const usbdevice& d) { return "ch341a:" + usbplace(d); }

// How long a run may take before the programmer counts as gone: far more
// than its ticks at a microsecond each, and more than any round trip.
unsigned timeout(std::size_t ticks) { return static_cast<unsigned>(2000 + ticks / 100); }

class ch341aseam final : public bus::seam {
public:
    ch341aseam(std::shared_ptr<ch341calls> shared, const usbdevice& d, os& s)
        : calls(std::move(shared)), io(*calls), dev(d), sys(s) {}
    ~ch341aseam() override { release(); }

    // Opens and claims the device and sets the pins; throws with the device
    // and the reason, leaving nothing open.
    void take() {
        if (int err = io.open(dev)) {
            throw bus::fault(name() + ": cannot open " + usbnode(dev) + ": " + usbreason(err) +
                             (err == usbaccess ? usbaccessadvice : ""));
        }
        opened = true;
        if (io.kerneldriver() == 1) {
            if (int err = io.detach()) {
                release();
                throw bus::fault(name() + ": cannot detach the kernel's driver from the programmer: " + usbreason(err) +
                                 (err == usbaccess ? usbaccessadvice : ""));
            }
            detached = true;
        }
        if (int err = io.claim()) {
            release();
            throw bus::fault(name() + ": cannot claim the programmer: " + usbreason(err) +
                             (err == usbbusy ? " (another program is using it)" : ""));
        }
        claimed = true;
        drain();
        // CS, SK and DI low first, then driven; D1, D2 and D4 stay inputs.
        const std::uint8_t setup[] = {ch341a::stream, ch341a::drive, ch341a::direction | ch341a::outputs, ch341a::end};
        if (exchanged m = io.exchange(setup, sizeof setup, nullptr, 0, timeout(0)); m.err) {
            release();
            throw bus::fault(name() + ": cannot set the programmer's pins: " + usbreason(m.err));
        }
    }

    void carry(bus::tickrun& r) override {
        broken.check();
        r.written = r.read = 0;
        if (r.size() == 0) return;
        bytes.clear();
        const std::size_t reads = ch341a::encode(r, pins, bytes);
        replies.resize(std::max<std::size_t>(reads, 1));
        const exchanged m = io.exchange(bytes.data(), bytes.size(), replies.data(), reads, timeout(r.size()));
        if (m.err) {
            r.written = std::min(ch341a::ticksin(bytes.data(), m.sent), r.size());
            r.read = 0;
            const auto sampled = r.sampled();
            for (std::size_t k = 0; r.read < r.size() && k < std::min(m.got, sampled.size()); ++k)
                r.read = sampled[k] + 1;
            endwith("cannot carry the ticks", m.err);
            broken.check();
        }
        ch341a::statuses(r, replies.data());
        r.written = r.read = r.size();
    }

    int pollsperrun() const override { return ch341a::polls; }
    std::string name() const override { return nameof(dev); }
    std::int64_t clockns() const override { return sys.nowns(); }
    std::string nochip() const override { return std::string(supplyhint); }
    std::string dopin() const override { return "D7 (DIN on the 93xx adapter)"; }

    // Also after a failure: the device is released and its driver given
    // back, and the failure that ended the seam is thrown again.
    void finish() override {
        if (!broken.failed() && claimed) {
            // The chip deselected and its clock low for whatever comes next.
            const std::uint8_t low[] = {ch341a::stream, ch341a::drive, ch341a::end};
            if (exchanged m = io.exchange(low, sizeof low, nullptr, 0, timeout(0)); m.err)
                endwith("cannot set CS and SK low", m.err);
        }
        const int err = release();
        broken.check();
        if (err) throw bus::fault(name() + ": cannot release the programmer: " + usbreason(err));
    }

private:
    // Reads what an earlier command left in the programmer until a read
    // waits in vain, so that no sample of it is taken for this command's;
    // throws, leaving nothing open, when that does not end.
    void drain() {
        std::array<std::uint8_t, 32 * ch341a::packet> buffer{};
        std::size_t thrown = 0;
        for (;;) {
            const exchanged m = io.drain(buffer.data(), buffer.size(), ch341a::drainms);
            thrown += m.got;
            if (m.err == usbtimeout && m.got == 0) return;
            if (m.err && m.err != usbtimeout) {
                release();
                throw bus::fault(name() + ": cannot empty what the programmer had to give back: " + usbreason(m.err));
            }
            if (thrown > ch341a::drainmost) {
                release();
                throw bus::fault(name() +
                                 ": the programmer keeps sending data that no command asked for (unplug it and"
                                 " plug it in again)");
            }
        }
    }

    // A failed exchange ends the seam: nothing more is sent to the chip.
    void endwith(const char* what, int err) { broken.keep(name() + ": " + what + ": " + usbreason(err)); }

    // Gives the interface back, then the kernel's driver its device; the
    // first error, or 0. A device that is gone has nothing left to give.
    int release() {
        int first = 0;
        if (claimed) {
            claimed = false;
            if (int err = io.release(); err && err != usbnodevice) first = err;
        }
        if (detached) {
            detached = false;
            if (int err = io.attach(); err && err != usbnodevice && !first) first = err;
        }
        if (opened) {
            opened = false;
            io.close();
        }
        return first;
    }

    std::shared_ptr<ch341calls> calls;
    ch341calls& io;
    usbdevice dev;
    os& sys;
    bool opened = false, detached = false, claimed = false;
    std::uint8_t pins = 0;  // D0..D5 as driven; the setup drives them low
    std::vector<std::uint8_t> bytes, replies;
    bus::keptfault broken;
};

std::string listed(const std::vector<usbdevice>& ds) {
    std::string s;
    for (const usbdevice& d : ds) s += (s.empty() ? "" : ", ") + nameof(d);
    return s;
}

// The CH341A named by at, or the only one; throws why there is none to take.
usbdevice pickdevice(const std::vector<usbdevice>& all, const ch341aplace& at) {
    std::vector<usbdevice> found, serial;
    for (const usbdevice& d : all) {
        if (d.vendor == ch341a::vendor && d.product == ch341a::product) found.push_back(d);
        if (d.vendor == ch341a::vendor && d.product == ch341a::serialmode) serial.push_back(d);
    }
    if (at.named) {
        const std::string place = std::to_string(at.bus) + "/" + std::to_string(at.address);
        const std::string head = "ch341a:" + place + ": ";
        for (const usbdevice& d : all) {
            if (d.bus != at.bus || d.address != at.address) continue;
            if (d.vendor == ch341a::vendor && d.product == ch341a::product) return d;
            if (d.vendor == ch341a::vendor && d.product == ch341a::serialmode)
                throw bus::fault(head + "this CH341A is in its serial mode (" + usbids(d.vendor, d.product) +
                                 "): move its jumper to I2C/SPI and plug it in again");
            throw bus::fault(head + "the USB device at " + place + " is " + usbids(d.vendor, d.product) +
                             ", not a CH341A programmer (" + usbids(ch341a::vendor, ch341a::product) + ")");
        }
        throw bus::fault(
            head + "no USB device at " + place +
            (found.empty() ? " (lsusb shows where each device is)" : " (CH341A programmers: " + listed(found) + ")"));
    }
    if (found.size() == 1) return found.front();
    if (found.size() > 1) {
        throw bus::fault("ch341a: " + std::to_string(found.size()) + " CH341A programmers found: " + listed(found) +
                         " (name one, e.g. EEPIO_PORT=" + nameof(found.front()) + ")");
    }
    if (!serial.empty()) {
        throw bus::fault("ch341a: no CH341A programmer found, but a CH341A in its serial mode (" +
                         usbids(serial.front().vendor, serial.front().product) + ") at " + usbplace(serial.front()) +
                         ": move its jumper to I2C/SPI and plug it in again");
    }
    throw bus::fault("ch341a: no CH341A programmer (USB " + usbids(ch341a::vendor, ch341a::product) +
                     ") found: plug one in");
}

std::unique_ptr<bus::seam> take(std::shared_ptr<ch341calls> calls, const usbdevice& d, os& sys) {
    auto s = std::make_unique<ch341aseam>(std::move(calls), d, sys);
    s->take();
    return s;
}

}  // namespace

ch341aplace parsech341a(const value& v) {
    if (v.word != "ch341a") refuse(v, accepted, "not the CH341A road");
    optionreader options(v, accepted, {});
    while (options.next()) {}  // none is known: the first is refused
    ch341aplace at;
    if (!v.rest) return at;
    const auto place = parseplace(*v.rest);
    if (!place)
        refuse(v, accepted,
               "BUS/ADDR must be the bus, 1 to 255, and the address, 1 to 127, in decimal as lsusb shows them");
    at.named = true;
    at.bus = place->bus;
    at.address = place->address;
    return at;
}

std::unique_ptr<bus::seam> opench341a(const ch341aplace& at, machine& usb) {
    usbcalls calls = usb.ch341a();
    const auto all = listdevices(calls.io.get(), calls.builtwithout, "ch341a",
                                 {"the CH341A road", "libusb-1.0", "libusb-1.0-0-dev"});
    const usbdevice d = pickdevice(all, at);
    return take(std::move(calls.io), d, usb);
}

std::unique_ptr<bus::seam> findch341a(machine& usb) {
    usbcalls calls = usb.ch341a();
    std::vector<usbdevice> all;
    if (!calls.io || calls.io->devices(all)) return nullptr;
    // The last road tried: none found (or one in its serial mode) is said
    // after the lines of the parallel port.
    const usbdevice d = pickdevice(all, {});
    return take(std::move(calls.io), d, usb);
}

namespace {

opening readch341a(const value& v, const chip::geometry*) {
    return {{}, [at = parsech341a(v)](machine& m, const note&) { return opench341a(at, m); }};
}
std::unique_ptr<bus::seam> findprogrammer(machine& m) { return findch341a(m); }

}  // namespace

extern const road ch341aroad;
const road ch341aroad{.word = "ch341a",
                      .wordalone = true,
                      .hint = "ch341a",
                      .parse = readch341a,
                      .find = findprogrammer,
                      .nochip = supplyhint,
                      .ids = ch341a::ids};

}  // namespace roads
