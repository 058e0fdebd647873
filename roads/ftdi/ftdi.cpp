// The FTDI road: the device EEPIO_PORT names, opened in synchronous
// bit-bang mode, its runs as bytes and samples, and its return to the
// kernel's serial driver.

#include "roads/ftdi/ftdi.h"

#include "bus/wire.h"
#include "roads/common/pins.h"
#include "roads/common/road.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace roads {
namespace ftdi {

const model* modelof(const usbdevice& d) {
    if (d.vendor != vendor) return nullptr;
    for (const model& m : models) {
        if (m.product == d.product) return &m;
    }
    return nullptr;
}

std::size_t chunkof(const usbdevice& d) {
    std::size_t smallest = models[0].fifo;
    for (const model& m : models) {
        if (m.release == d.release) return m.fifo;
        smallest = std::min(smallest, m.fifo);
    }
    return smallest;
}

std::array<std::uint8_t, 8> bytesof(const pins& p) {
    std::array<std::uint8_t, 8> t{};
    for (unsigned w = 0; w < 8; ++w)
        t[w] = static_cast<std::uint8_t>((w & 1 ? 1U << p.cs : 0U) | (w & 2 ? 1U << p.sk : 0U) |
                                         (w & 4 ? 1U << p.di : 0U));
    return t;
}

void encode(const bus::tickrun& r, const std::array<std::uint8_t, 8>& bytes, std::uint8_t* out) {
    const std::size_t n = r.size();
    const std::uint8_t* lines = r.lines();
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[lines[i] & 7U];
    out[n] = n ? out[n - 1] : bytes[0];
}

void statuses(bus::tickrun& r, const std::uint8_t* samples, int dout) {
    const std::size_t n = r.size();
    std::uint8_t* status = r.status();
    const auto mask = static_cast<std::uint8_t>(1U << dout);
    for (std::size_t i = 0; i < n; ++i) status[i] = (samples[i + 1] & mask) ? bus::dout.mask : std::uint8_t{0};
}

}  // namespace ftdi

namespace {

const std::string_view accepted =
    "ftdi[,cs=BIT,sk=BIT,di=BIT,do=BIT,rate=HZ][:DEVICE], DEVICE d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL";

const std::string products = "USB 0403:6001, 6010, 6014 or 6015";

// A number as C writes it (strtoul with base 0): 0x and hexadecimal
// digits, a leading 0 and octal ones, or decimal; nothing else, and never
// above most.
std::optional<std::uint32_t> cnumber(std::string_view s, std::uint32_t most) {
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        n = n * base + d;
        if (n > most) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

std::string nameof(const usbdevice& d) { return "ftdi:d:" + usbplace(d); }

// How long a run may take before the chip counts as gone: ten times its
// ticks at the rate, and more than any round trip.
unsigned timeout(std::size_t ticks, std::uint32_t rate) {
    return static_cast<unsigned>(std::min<std::uint64_t>(2000 + 10000ULL * ticks / rate, 3600000));
}

class ftdiseam final : public bus::seam {
public:
    ftdiseam(std::shared_ptr<fticalls> shared, const usbdevice& d, const ftdichoice& c, os& s)
        : sys(s),
          calls(std::move(shared)),
          io(*calls),
          dev(d),
          wiring(c.wiring),
          rate(c.rate),
          table(ftdi::bytesof(c.wiring)) {}
    ~ftdiseam() override { release(); }

    // Opens the device and sets it up; throws with the device and the
    // reason, leaving the device as it found it.
    void take() {
        if (int err = io.open(dev)) {
            std::string why = err == usbother ? io.error() : usbreason(err);
            if (err == usbaccess) why += usbaccessadvice;
            if (err == usbbusy) why += " (another program is using it)";
            throw bus::fault(name() + ": cannot open " + usbnode(dev) + ": " + why);
        }
        opened = true;
        const auto outputs = static_cast<std::uint8_t>(table[7]);
        setup(io.bitmode(outputs, ftdi::syncbitbang), "cannot set synchronous bit-bang mode");
        bitbang = true;
        setup(io.baudrate(static_cast<int>(rate)),
              "cannot set the rate of " + std::to_string(rate) + " ticks a second");
        setup(io.latency(1), "cannot set the latency timer");
        setup(io.flush(), "cannot empty the chip's buffers");
    }

    void carry(bus::tickrun& r) override {
        broken.check();
        r.written = r.read = 0;
        const std::size_t n = r.size();
        if (n == 0) return;
        bytes.resize(n + 1);
        samples.resize(n + 1);
        ftdi::encode(r, table, bytes.data());
        const exchanged m = io.exchange(bytes.data(), n + 1, samples.data(), n + 1, timeout(n + 1, rate));
        if (m.err) {
            r.written = std::min(m.sent, n);
            r.read = m.got ? std::min(m.got - 1, n) : 0;
            endwith("cannot carry the ticks", m.err);
            broken.check();
        }
        ftdi::statuses(r, samples.data(), wiring.dout);
        r.written = r.read = n;
    }

    int pollsperrun() const override { return ftdi::polls; }
    std::string name() const override { return nameof(dev); }
    std::int64_t clockns() const override { return sys.nowns(); }
    // The pins of the bit-bang byte's bits on the FT232R and on the
    // FT232H and FT2232H (ADBUS0 to ADBUS7).
    std::string dopin() const override {
        static const char* const ft232r[] = {"TXD", "RXD", "RTS#", "CTS#", "DTR#", "DSR#", "DCD#", "RI#"};
        const int b = wiring.dout;
        return "DO's bit " + std::to_string(b) + " (" + ft232r[b] + " on an FT232R, ADBUS" + std::to_string(b) +
               " on an FT232H)";
    }

    // Also after a failure: serial mode back and the device released, its
    // serial driver with it; the failure that ended the seam is thrown
    // again.
    void finish() override {
        if (!broken.failed() && bitbang) {
            // CS and SK low (DI too) before the pins go back to the serial
            // port: two bytes, so that the low one is on the pins while its
            // sample comes back.
            const std::uint8_t low[] = {table[0], table[0]};
            std::uint8_t back[2];
            if (const exchanged m = io.exchange(low, 2, back, 2, timeout(2, rate)); m.err)
                endwith("cannot set CS and SK low", m.err);
        }
        const std::string err = release();
        broken.check();
        if (!err.empty()) throw bus::fault(name() + ": " + err);
    }

private:
    os& sys;
    // A failed call in the setup leaves the device as it was found.
    void setup(int result, const std::string& what) {
        if (result >= 0) return;
        const std::string why = io.error();
        release();
        throw bus::fault(name() + ": " + what + ": " + why);
    }

    // A failed exchange ends the seam: nothing more is sent to the chip.
    void endwith(const char* what, int err) {
        if (broken.failed()) return;
        broken.keep(name() + ": " + what + ": " + usbreason(err));
        gone = err == usbnodevice;
    }

    // Serial mode back, then the device closed (its interface released,
    // ftdi_sio bound again if it was); what failed first, or "". A device
    // that is gone has nothing left to give back.
    std::string release() {
        std::string first;
        if (bitbang) {
            bitbang = false;
            if (!gone && io.bitmode(0, ftdi::reset) < 0) first = "cannot leave bit-bang mode: " + io.error();
        }
        if (opened) {
            opened = false;
            if (io.close() < 0 && !gone && first.empty()) first = "cannot close: " + io.error();
        }
        return first;
    }

    std::shared_ptr<fticalls> calls;
    fticalls& io;
    usbdevice dev;
    ftdi::pins wiring;
    std::uint32_t rate;
    std::array<std::uint8_t, 8> table;
    bool opened = false, bitbang = false;
    std::vector<std::uint8_t> bytes, samples;
    bus::keptfault broken;
    bool gone = false;
};

// "d:1/5 (FT232R, serial A50285BI)", as far as the device tells.
std::string described(fticalls& io, const usbdevice& d) {
    std::string description, serial;
    const ftdi::model* m = ftdi::modelof(d);
    std::string s = "d:" + usbplace(d) + " (" + (m ? std::string(m->name) : usbids(d.vendor, d.product));
    if (io.strings(d, description, serial) == 0) {
        if (!description.empty()) s += ", \"" + description + "\"";
        if (!serial.empty()) s += ", serial " + serial;
    }
    return s + ")";
}

std::string listed(fticalls& io, const std::vector<usbdevice>& ds) {
    std::string s;
    for (const usbdevice& d : ds) s += (s.empty() ? "" : ", ") + described(io, d);
    return s;
}

// The device c names among all, or the only FTDI device; throws why there
// is none to take.
usbdevice pickdevice(fticalls& io, const std::vector<usbdevice>& all, const ftdichoice& c) {
    std::vector<usbdevice> ours;
    for (const usbdevice& d : all) {
        if (ftdi::modelof(d)) ours.push_back(d);
    }
    const std::string head = "ftdi" + (c.kind ? ":" + c.device : std::string()) + ": ";
    const std::string found = ours.empty() ? " (no FTDI device found)" : " (found " + listed(io, ours) + ")";
    switch (c.kind) {
    case 0:
        if (ours.size() == 1) return ours.front();
        if (ours.empty()) throw bus::fault(head + "no FTDI device (" + products + ") found: plug one in");
        throw bus::fault(head + std::to_string(ours.size()) + " FTDI devices found: " + listed(io, ours) +
                         " (name one, e.g. EEPIO_PORT=" + nameof(ours.front()) + ")");
    case 'd':
        for (const usbdevice& d : all) {
            if (d.bus != c.bus || d.address != c.address) continue;
            if (d.vendor == ftdi::vendor) return d;
            throw bus::fault(head + "the USB device at " + usbplace(d) + " is " + usbids(d.vendor, d.product) +
                             ", not an FTDI device (" + products + ")");
        }
        throw bus::fault(head + "no USB device at " + std::to_string(c.bus) + "/" + std::to_string(c.address) + found);
    default: {
        unsigned seen = 0;
        bool unasked = false;
        for (const usbdevice& d : all) {
            if (d.vendor != c.vendor || d.product != c.product) continue;
            if (c.kind == 'i' && seen++ == c.index) return d;
            if (c.kind != 's') continue;
            std::string description, serial;
            if (io.strings(d, description, serial) != 0) unasked = true;
            else if (serial == c.serial) return d;
        }
        std::string why = c.kind == 'i' && seen ? "only " + std::to_string(seen) + " with ids " : "none with ids ";
        why += usbids(c.vendor, c.product);
        if (c.kind == 's') why += " and serial " + c.serial;
        if (unasked) why += " among those that could be asked (opening one was refused)";
        throw bus::fault(head + "no such FTDI device: " + why + found);
    }
    }
}

}  // namespace

ftdichoice parseftdi(const value& v) {
    if (v.word != "ftdi") refuse(v, accepted, "not the FTDI road");
    static constexpr std::array<option, 5> known{
        pinoptions[0], pinoptions[1], pinoptions[2], pinoptions[3], {"rate", true}};
    optionreader options(v, accepted, known);
    ftdichoice c;
    int* bit[] = {&c.wiring.cs, &c.wiring.sk, &c.wiring.di, &c.wiring.dout};
    while (options.next()) {
        if (options.which() == 4) {
            c.rate = options.number("ticks a second", ftdi::slowest, ftdi::fastest);
            continue;
        }
        const auto b = decimal(options.arg(), 0, 7);
        if (!b) options.refuse(std::string(known[options.which()].name) + " must be a bit of the byte, 0 to 7");
        *bit[options.which()] = static_cast<int>(*b);
    }
    refuseclash(
        v, accepted, [&](std::size_t i, std::size_t j) { return *bit[i] == *bit[j]; },
        [&](std::size_t i, std::size_t) {
            return " are both bit " + std::to_string(*bit[i]) + ": each line needs a pin of its own";
        });
    if (!v.rest) return c;
    const std::string_view d = *v.rest;
    c.device = std::string(d);
    const auto bad = [&] { refuse(v, accepted, "DEVICE must be d:BUS/ADDR, i:VID:PID[:INDEX] or s:VID:PID:SERIAL"); };
    if (d.size() < 2 || d[1] != ':') bad();
    c.kind = d[0];
    std::string_view rest = d.substr(2);
    if (c.kind == 'd') {
        const auto place = parseplace(rest);
        if (!place)
            refuse(v, accepted,
                   "d:BUS/ADDR must be the bus, 1 to 255, and the address, 1 to 127, in decimal as lsusb shows them");
        c.bus = place->bus;
        c.address = place->address;
        return c;
    }
    if (c.kind != 'i' && c.kind != 's') bad();
    const std::size_t one = rest.find(':');
    if (one == std::string_view::npos) bad();
    const std::size_t two = rest.find(':', one + 1);
    const auto vendor = cnumber(rest.substr(0, one), 0xFFFF);
    const auto product = cnumber(rest.substr(one + 1, two == std::string_view::npos ? two : two - one - 1), 0xFFFF);
    if (!vendor || !product) refuse(v, accepted, "VID and PID must be numbers to 0xffff, such as 0x0403 and 0x6001");
    c.vendor = static_cast<std::uint16_t>(*vendor);
    c.product = static_cast<std::uint16_t>(*product);
    if (c.kind == 'i' && two != std::string_view::npos) {
        const auto index = cnumber(rest.substr(two + 1), 255);
        if (!index) refuse(v, accepted, "INDEX must be a number from 0 to 255");
        c.index = *index;
    }
    if (c.kind == 's') {
        if (two == std::string_view::npos || two + 1 == rest.size()) refuse(v, accepted, "no SERIAL after s:VID:PID:");
        c.serial = std::string(rest.substr(two + 1));
    }
    return c;
}

std::unique_ptr<bus::seam> openftdi(const ftdichoice& c, machine& usb) {
    usbcalls calls = usb.ftdi();
    const auto all =
        listdevices(calls.io.get(), calls.builtwithout, "ftdi", {"the FTDI road", "libftdi1", "libftdi1-dev"});
    const usbdevice d = calls.io ? pickdevice(*calls.io, all, c)
                                 : throw bus::fault("ftdi: no FTDI device (" + products + ") found: plug one in");
    auto s = std::make_unique<ftdiseam>(std::move(calls.io), d, c, usb);
    s->take();
    return s;
}

namespace {

opening readftdi(const value& v, const chip::geometry*) {
    return {{}, [c = parseftdi(v)](machine& m, const note&) { return openftdi(c, m); }};
}

}  // namespace

// Never taken unnamed (no find): an FTDI device may be someone's serial
// console.
extern const road ftdiroad;
const road ftdiroad{.word = "ftdi", .wordalone = true, .hint = "ftdi", .parse = readftdi, .ids = ftdi::ids};

}  // namespace roads
