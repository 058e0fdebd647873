// The arduino road: the segments a run becomes and the samples back, the
// frames around them, how the board's serial port is found, opened and
// greeted, and its end.

#include "roads/arduino/arduino.h"

#include "roads/common/road.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

#include <unistd.h>

#ifndef EEPIO_FIRMWAREDIR
#define EEPIO_FIRMWAREDIR "/usr/share/eepio/firmware"
#endif

namespace roads {
namespace arduino {

std::size_t segments(const bus::tickrun& r, std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* lines = r.lines();
    const auto wanted = r.sampled();
    std::size_t next = 0, reads = 0;
    std::uint8_t* seg = nullptr;
    std::uint8_t cur = 0;
    bytes.reserve(bytes.size() + r.size() / 2 + 8);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const std::uint8_t v = lines[i] & 7U;
        const bool read = next < wanted.size() && wanted[next] == i;
        while (next < wanted.size() && wanted[next] == i) ++next;
        if (seg && !read && v == cur && (*seg & EEPIO_TICKS) < 15) {
            ++*seg;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(1 | (read ? EEPIO_SAMPLE : 0) | (v & 1 ? EEPIO_CS : 0) |
                                                  (v & 2 ? EEPIO_SK : 0) | (v & 4 ? EEPIO_DI : 0)));
        seg = &bytes.back();
        cur = v;
        reads += read;
    }
    return reads;
}

void statuses(bus::tickrun& r, std::span<const std::uint8_t> samples) {
    const auto wanted = r.sampled();
    std::uint8_t* status = r.status();
    std::uint8_t last = 0;
    std::size_t next = 0, k = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (next < wanted.size() && wanted[next] == i) {
            last = k < samples.size() && samples[k] ? 0x20 : 0x00;
            ++k;
            while (next < wanted.size() && wanted[next] == i) ++next;
        }
        status[i] = last;
    }
}

void unpack(const std::uint8_t* bits, std::size_t n, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < n; ++i) out.push_back((static_cast<unsigned>(bits[i / 8]) >> (7 - i % 8)) & 1U);
}

std::vector<std::uint8_t> frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    // Made at its full length and filled in place: one allocation, and no
    // growth for g++ 14 to misjudge (-Wfree-nonheap-object).
    std::vector<std::uint8_t> f(payload.size() + 4);
    f[0] = type;
    f[1] = static_cast<std::uint8_t>(payload.size());
    f[2] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) crc = eepio_crc8(crc, f[i]);
    f.back() = crc;
    return f;
}

parsed unframe(std::span<const std::uint8_t> bytes, answer& a, std::size_t& used) {
    if (bytes.size() < 3) return parsed::partial;
    const std::size_t n = bytes[1] | static_cast<std::size_t>(bytes[2]) << 8;
    if (n > 256) return parsed::broken;  // no answer is longer: samples take at most 128 bytes
    if (bytes.size() < n + 4) return parsed::partial;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n + 4; ++i) crc = eepio_crc8(crc, bytes[i]);
    if (crc != 0) return parsed::broken;
    a.type = bytes[0];
    a.payload.assign(bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(n));
    used = n + 4;
    return parsed::whole;
}

}  // namespace arduino

namespace {

using clock = std::chrono::steady_clock;

const std::string_view accepted = "arduino[,baud=N][:TTY]";
const option known[] = {{"baud", true}};

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFFU);
    return b;
}

// A serial port as /sys/class/tty shows it: its node and its USB ids, if
// it is on USB.
struct ttyport {
    std::string node;
    std::optional<std::uint16_t> vendor, product;
};

std::optional<std::uint16_t> idfile(os& sys, const std::string& path) {
    const auto text = sys.readtext(path);
    if (!text) return std::nullopt;
    unsigned v = 0;
    if (std::sscanf(text->c_str(), "%4x", &v) != 1) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// The USB serial ports (ttyACM*, ttyUSB*), by name. A ttyACM's device is
// the USB interface cdc_acm drives, whose parent is the USB device with the
// ids; a ttyUSB's is the port usbserial makes under that interface, a level
// further down.
std::vector<ttyport> serialports(os& sys) {
    std::vector<std::string> names = sys.entries("/sys/class/tty");
    std::sort(names.begin(), names.end());
    std::vector<ttyport> found;
    for (const std::string& n : names) {
        const bool acm = n.starts_with("ttyACM");
        if (!acm && !n.starts_with("ttyUSB")) continue;
        const std::string usb = "/sys/class/tty/" + n + (acm ? "/device/../" : "/device/../../");
        found.push_back({"/dev/" + n, idfile(sys, usb + "idVendor"), idfile(sys, usb + "idProduct")});
    }
    return found;
}

bool arduinos(const ttyport& p) {
    return p.vendor &&
           std::find(std::begin(arduino::vendors), std::end(arduino::vendors), *p.vendor) != std::end(arduino::vendors);
}

std::string listed(const std::vector<ttyport>& ps) {
    std::string s;
    for (const ttyport& p : ps) {
        s += (s.empty() ? "" : ", ") + p.node;
        if (p.vendor && p.product) s += " (" + hex4(*p.vendor) + ":" + hex4(*p.product) + ")";
    }
    return s;
}

std::string picktty(os& sys) {
    const std::vector<ttyport> all = serialports(sys);
    std::vector<ttyport> ours, others;
    for (const ttyport& p : all) (arduinos(p) ? ours : others).push_back(p);
    if (ours.size() == 1) return ours.front().node;
    if (ours.size() > 1) {
        throw bus::fault("arduino: " + std::to_string(ours.size()) + " Arduino serial ports found: " + listed(ours) +
                         " (name one, e.g. EEPIO_PORT=arduino:" + ours.front().node + ")");
    }
    throw bus::fault("arduino: no Arduino serial port (USB 2341:* or 2a03:*) found" +
                     (others.empty()
                          ? std::string(": plug one in")
                          : ": a board on another USB serial chip (a CH340, an FTDI cable) must be named, e.g."
                            " EEPIO_PORT=arduino:" +
                                others.front().node + " (serial ports here: " + listed(others) + ")"));
}

const char* whaterror(std::uint8_t code) {
    switch (code) {
    case EEPIO_ECHECK: return "a frame that did not check (a byte changed or lost on the line)";
    case EEPIO_ETYPE: return "a frame of a type it does not know";
    case EEPIO_ELENGTH: return "a frame too long for it";
    case EEPIO_EINCOMPLETE: return "a frame cut short (a byte lost on the line)";
    case EEPIO_ESESSION:
        return "a run after it had dropped the lines (the host was silent too long, or another program greeted it)";
    case EEPIO_ESEGMENT: return "a run holding a segment of no ticks";
    default: return "a frame, for a reason this eepio does not know";
    }
}

class arduinoseam final : public bus::seam {
public:
    arduinoseam(serialcalls& calls, std::string port, int f, unsigned speed, os& s)
        : io(calls), sys(s), tty(std::move(port)), fd(f), baud(speed) {}
    arduinoseam(const arduinoseam&) = delete;
    arduinoseam& operator=(const arduinoseam&) = delete;
    ~arduinoseam() override {
        if (fd >= 0) io.close(fd);
    }

    // Resets the board and waits for its hello; throws why not.
    void greet() {
        if (io.modem(fd, false) == 0) {
            // DTR raised drives the USB serial chip's DTR# pin low: through
            // the board's capacitor, raising DTR gives the reset line its
            // falling edge, and the AVR resets. The open has raised it
            // already, so it is dropped first, for an edge to give.
            io.pause(20);
            if (io.modem(fd, true) < 0) greetfails("cannot raise DTR");
        } else if (errno != ENOTTY && errno != EINVAL) {
            greetfails("cannot drop DTR");
        }
        const auto end = clock::now() + std::chrono::milliseconds(arduino::hellowaitms);
        // Each hello's byte differs, from command to command too.
        std::uint8_t nonce = static_cast<std::uint8_t>(clock::now().time_since_epoch().count() ^ ::getpid());
        while (clock::now() < end) {
            ++nonce;
            const std::uint8_t one[] = {nonce};
            const std::vector<std::uint8_t> hello = arduino::frame(EEPIO_HELLO, one);
            if (io.flushin(fd) < 0) greetfails("cannot empty the port");
            if (io.write(fd, hello.data(), hello.size(), 1000) < 0) greetfails("cannot write to the port");
            inbox.clear();
            const auto until = std::min(end, clock::now() + std::chrono::milliseconds(arduino::helloeveryms));
            while (clock::now() < until) {
                const int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count());
                std::uint8_t buf[256];
                const long k = io.read(fd, buf, sizeof buf, std::max(left, 1));
                if (k < 0) greetfails("cannot read from the port");
                inbox.insert(inbox.end(), buf, buf + k);
                // Whatever came before a hello (a killed command's answer,
                // a bootloader's or another sketch's bytes) is passed over.
                for (std::size_t at = 0; at < inbox.size(); ++at) {
                    arduino::answer a;
                    std::size_t used = 0;
                    if (inbox[at] != EEPIO_HELLOED) continue;
                    if (arduino::unframe({inbox.data() + at, inbox.size() - at}, a, used) != arduino::parsed::whole)
                        continue;
                    if (a.payload.empty()) continue;
                    if (a.payload[0] != EEPIO_PROTOCOL) {
                        throw bus::fault(name() + ": the board's eepio firmware speaks protocol " +
                                         std::to_string(a.payload[0]) + ", this eepio protocol " +
                                         std::to_string(EEPIO_PROTOCOL) + " (upload " + EEPIO_FIRMWAREDIR +
                                         "/eepio-atmega328p.hex, this eepio's firmware, to the board)");
                    }
                    if (a.payload.size() < 5 || a.payload[4] != nonce) continue;  // an older hello's
                    session = nonce;
                    most = std::min<std::size_t>(a.payload[2] | static_cast<std::size_t>(a.payload[3]) << 8,
                                                 EEPIO_MOSTSEGMENTS);
                    if (most == 0) most = 1;
                    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(at + used));
                    return;
                }
            }
        }
        if (baud != arduino::defaultbaud) {
            // The firmware's UART runs at one rate only: at another, it can
            // be on the board and never heard.
            throw bus::fault(name() + ": no eepio firmware answered on this port at " + std::to_string(baud) +
                             " baud within " + std::to_string(arduino::hellowaitms / 1000) +
                             " s (eepio's firmware speaks " + std::to_string(arduino::defaultbaud) +
                             " baud on a board at 16 MHz: leave out baud=" + std::to_string(baud) + ")");
        }
        // A board at 8 MHz (a 3.3 V Pro Mini) runs the firmware's UART at
        // half the rate: it is never heard either.
        throw bus::fault(name() + ": no eepio firmware answered on this port within " +
                    std::to_string(arduino::hellowaitms / 1000) +
                    " s (upload it to a board at 16 MHz with the Arduino IDE's uploader: avrdude -p atmega328p -c"
                    " arduino -P " +
                    tty + " -U flash:w:" EEPIO_FIRMWAREDIR
                          "/eepio-atmega328p.hex:i; a board at 8 MHz runs it at half its line's rate and is never"
                          " heard; see man eepio)");
    }

    void carry(bus::tickrun& r) override {
        if (failed) throw bus::fault(failure);
        r.written = r.read = 0;
        if (r.size() == 0) return;
        ops.clear();
        arduino::segments(r, ops);
        got.clear();
        std::size_t ticks = 0;
        // A run longer than a frame goes in frames of most segments, each a
        // round trip, with the short one first: the end of a run, where an
        // instruction's CS falls and its wait's first polls follow, is in
        // one frame, so that those polls come microseconds after it.
        for (std::size_t at = 0; at < ops.size();) {
            const std::size_t left = ops.size() - at;
            const std::size_t n = left % most ? left % most : most;
            const std::span<const std::uint8_t> chunk{ops.data() + at, n};
            std::size_t samples = 0, chunkticks = 0;
            for (std::uint8_t s : chunk) {
                samples += (s & EEPIO_SAMPLE) != 0;
                chunkticks += s & EEPIO_TICKS;
            }
            payload.assign(1, session);
            payload.insert(payload.end(), chunk.begin(), chunk.end());
            const std::vector<std::uint8_t> f = arduino::frame(EEPIO_RUN, payload);
            if (io.write(fd, f.data(), f.size(), timeout(f.size(), 0)) < 0) {
                r.written = ticks;
                r.read = ticks;
                endwith("cannot carry the ticks", errno);
            }
            r.written = std::min(ticks + chunkticks, r.size());
            const arduino::answer a =
                receive(EEPIO_SAMPLES, (samples + 7) / 8, timeout(f.size(), chunkticks), r, ticks);
            arduino::unpack(a.payload.data(), samples, got);
            ticks += chunkticks;
            r.read = std::min(ticks, r.size());
            at += n;
        }
        arduino::statuses(r, got);
        r.written = r.read = r.size();
    }

    // A poll is six segments, each tick a sample. The polls of a run, with
    // the idle run before them in which CS fell (about a dozen segments),
    // fit the last frame of the run, so that they go out with their
    // instruction whatever size of frame the board takes.
    int pollsperrun() const override {
        return most > 22 ? static_cast<int>(std::min<std::size_t>(arduino::polls, (most - 16) / 6)) : 1;
    }
    std::string name() const override { return "arduino:" + tty; }
    std::int64_t clockns() const override { return sys.nowns(); }
    std::string dopin() const override { return "D12"; }
    std::string nochip() const override { return "on the board VCC goes to 5V and GND to GND"; }

    void finish() override {
        if (!failed) {
            // The chip deselected and its clock low for whatever comes next.
            const std::vector<std::uint8_t> f = arduino::frame(EEPIO_REST, {});
            bus::tickrun none;
            try {
                if (io.write(fd, f.data(), f.size(), timeout(f.size(), 0)) < 0)
                    endwith("cannot set CS and SK low", errno);
                receive(EEPIO_RESTED, 0, timeout(0, 0), none, 0);
            } catch (const bus::fault&) {}
        }
        if (fd >= 0) {
            io.close(fd);
            fd = -1;
        }
        if (failed) throw bus::fault(failure);
    }

private:
    // Milliseconds to wait for a frame of n bytes and ticks ticks to be
    // answered: their time on the line and on the chip, twice, and a second.
    int timeout(std::size_t n, std::size_t ticks) const {
        return static_cast<int>(1000 + 2 * (n * 10 * 1000 / baud + ticks * arduino::tickns / 1000000));
    }

    // The answer of one frame, of type want and bytes long; throws, ending
    // the seam, on anything else.
    arduino::answer receive(std::uint8_t want, std::size_t bytes, int ms, bus::tickrun& r, std::size_t ticks) {
        const auto end = clock::now() + std::chrono::milliseconds(ms);
        arduino::answer a;
        for (;;) {
            std::size_t used = 0;
            const arduino::parsed p = arduino::unframe(inbox, a, used);
            if (p == arduino::parsed::whole) {
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(used));
                break;
            }
            if (p == arduino::parsed::broken) {
                r.read = ticks;
                endsaying("the board's answer did not check (a byte changed or lost on the line)");
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) {
                r.read = ticks;
                char took[32];
                std::snprintf(took, sizeof took, "%.1f s", ms / 1000.0);
                endsaying(std::string("no answer from the board within ") + took + " (a byte lost on the line?)");
            }
            std::uint8_t buf[512];
            const long k = io.read(fd, buf, sizeof buf, static_cast<int>(left));
            if (k < 0) {
                r.read = ticks;
                endwith("cannot carry the ticks", errno);
            }
            inbox.insert(inbox.end(), buf, buf + k);
        }
        if (a.type == EEPIO_ERROR && !a.payload.empty()) {
            r.read = ticks;
            endsaying(std::string("the board refused ") + whaterror(a.payload[0]));
        }
        if (a.type != want || a.payload.size() != bytes) {
            r.read = ticks;
            endsaying("the board's answer is not the one asked for (is this eepio's firmware?)");
        }
        return a;
    }

    // The greeting fails, with errno's reason: the seam is not open yet, so
    // there is no failure to keep.
    [[noreturn]] void greetfails(const char* what) {
        const int err = errno;
        throw bus::fault(name() + ": " + what + ": " + bus::reason(err));
    }
    // A failed exchange ends the seam: nothing more is sent to the board.
    [[noreturn]] void endwith(const char* what, int err) {
        endsaying(std::string(what) + ": " + bus::reason(err) + (err == EIO ? " (unplugged?)" : ""));
    }
    // The same, with what to say in place of errno's reason.
    [[noreturn]] void endsaying(const std::string& what) {
        if (!failed) {
            failure = name() + ": " + what;
            failed = true;
        }
        throw bus::fault(failure);
    }

    serialcalls& io;
    os& sys;
    std::string tty;
    int fd;
    unsigned baud;
    std::size_t most = EEPIO_MOSTSEGMENTS;
    std::uint8_t session = 0;  // the byte of the hello answered, which each run carries
    std::vector<std::uint8_t> ops, got, inbox, payload;
    bool failed = false;
    std::string failure;
};

std::string openadvice(os& sys, const std::string& path, int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return " (" +
               groupadvice(
                   sys, path,
                   "only its owner may open it: join the group a udev rule gives it, often dialout, or run as root") +
               ")";
    case ENOENT:
    case ENXIO:
    case ENODEV: return " (is the board plugged in? ls /dev/ttyACM* /dev/ttyUSB*)";
    case EBUSY:
        return " (another program is using it, such as ModemManager, which may hold a board's port for some seconds"
               " after it is plugged in: wait and try again, and install eepio's udev rule, which tells ModemManager"
               " to leave Arduino boards alone)";
    case ENOTTY: return " (not a serial port)";  // a file, /dev/null, a FIFO: no terminal to take for itself
    default: return "";
    }
}

}  // namespace

arduinoplace parsearduino(const value& v) {
    if (v.word != "arduino") refuse(v, accepted, "not the arduino road");
    arduinoplace at;
    optionreader options(v, accepted, known);
    while (options.next()) {
        at.baud = options.number("baud", 9600, 2000000);
        if (!takesrate(at.baud))
            options.refuse(
                "baud must be a rate of a Linux serial port: 9600, 19200, 38400, 57600, 115200, 230400,"
                " 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000 or 2000000");
    }
    if (v.rest) {
        if (v.rest->empty()) refuse(v, accepted, "TTY must be the path of a serial port, e.g. /dev/ttyACM0");
        at.tty = std::string(*v.rest);
    }
    return at;
}

std::unique_ptr<bus::seam> openarduino(const arduinoplace& at, os& sys, serialcalls& io) {
    const std::string tty = at.tty.empty() ? picktty(sys) : at.tty;
    const int fd = io.open(tty);
    if (fd < 0) {
        const int err = errno;
        throw bus::fault("arduino:" + tty + ": cannot open " + tty + ": " + bus::reason(err) +
                         openadvice(sys, tty, err));
    }
    auto s = std::make_unique<arduinoseam>(io, tty, fd, at.baud, sys);
    if (io.configure(fd, at.baud) < 0) {
        const int err = errno;
        throw bus::fault("arduino:" + tty + ": cannot set the port to " + std::to_string(at.baud) +
                         " baud: " + bus::reason(err) + (err == ENOTTY ? " (not a serial port)" : ""));
    }
    s->greet();
    return s;
}

namespace {

opening readarduino(const value& v, const chip::geometry*) {
    return {{}, [at = parsearduino(v)](machine& m, const note&) {
                serialcalls* io = m.serial();
                if (!io) throw bus::fault("arduino: this machine has no serial ports to open");
                return openarduino(at, m, *io);
            }};
}

}  // namespace

// Never taken unnamed (no find): a serial port may be anyone's.
extern const road arduinoroad;
const road arduinoroad{.word = "arduino", .wordalone = true, .hint = "arduino", .parse = readarduino};

}  // namespace roads
