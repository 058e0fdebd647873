// The guest's USB devices: bridge models of tests/usbip with the simulated
// chip behind their pins, plugged one at a time into the guest kernel's
// vhci_hcd, linked statically for the guest image.
//
//   usbdev serve CONTROL CELLS CHIP DIR   plugs an FT232R whose CBUS pins
//                                        carry the chip in and serves it;
//                                        takes words on the socket CONTROL
//   usbdev tell CONTROL WORD              sends one word, prints the answer
//
// CELLS is the chip image the chip starts from and gets back after each
// command; CHIP a name of chip::find (the member behind the pins). The words:
//   begin   a command starts: a fresh chip (write latch off, ticks from 0)
//           holding the cells the last one left
//   end     it has ended: N.before, N.after (chip images), N.log (the
//           transcript), N.edges (each tick whose lines changed: "TICK
//           LINES") and N.wire (what went over the pins and the link) go to
//           DIR, N being the command's number from 1
//   port    the vhci_hcd port the device is on; "-" once it was detached
//   attach  plugs the device in again after a detach (a new one of the same
//           kind, the same chip); answers the port
//   plug KIND CHIP BUSY CELLS [PINS] [trip=US]
//           pulls the device out and plugs one of KIND in (cbus: the FT232R
//           above; ft232r, ft232h: in synchronous bit-bang mode, PINS saying
//           which of D0..D7 carry the chip as cs=N,sk=N,di=N,do=N; ch341a;
//           uno: an Arduino Uno R3, a CDC ACM device whose serial bytes go
//           to eepio's firmware running in the AVR simulator, PINS being
//           its .hex, the chip on the AVR's pins: built with libsimavr),
//           with a chip CHIP whose cycles last BUSY ticks (or, as NNNNus,
//           NNNN microseconds of the wall clock from the tick CS fell, as a
//           real part's), its cells from and back to CELLS; with trip=US,
//           no answer to a bulk IN transfer reaches the host sooner than US
//           microseconds after the device last took the host's data (the
//           round trip of a loaded host or a hub), the chip's clock running
//           on meanwhile; answers the port
//   cut N   the device is pulled out once this command's chip has seen N
//           ticks: from that tick on it answers nothing, and its port is
//           written to vhci_hcd's detach file
//   quit    DIR/run.wire (the whole run's sums), then the program ends
// N.wire: writes, reads and ticks of the pins (chipwire), selected and
// enabled (the chip afterwards), the chip and its cycle, the device and its
// speed, the answers' trip and how many were held for it, the link's
// transfers and round trips, the vendor requests by
// number (an Uno's class requests), an FTDI bridge's bit mode and latency
// timer, an Uno's line coding, its resets by DTR and the bytes each way
// (and those dropped at another line coding), and a line for each write
// eepio cannot have made. run.wire: the link's sums and the control
// requests it stalled.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "chip/geometry.h"
#include "image/format.h"
#include "tests/usbip/ch341a.h"
#include "tests/usbip/chip.h"
#include "tests/usbip/ftdi.h"
#include "tests/usbip/uno.h"
#include "tests/usbip/usbip.h"
#ifdef EEPIO_USBDEV_UNO
#include <sys/eventfd.h>

#include "tests/avr/rig.h"
#endif

namespace {

#ifdef EEPIO_USBDEV_UNO
// The Uno's ATmega328P: the firmware in the simulator's thread, its UART
// carrying what the USB side gives and takes, the chip on its pins. Every
// call holds the simulation; what the board sends wakes the server's poll.
class rigboard final : public usbip::unoboard {
public:
    rigboard(const std::string& elf, usbip::chipwire& w) : wire(w), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
        rig = std::make_unique<test::avrrig>(
            elf,
            [this](std::uint8_t b) {
                fromboard.push_back(b);
                const std::uint64_t one = 1;
                (void)!::write(wake, &one, sizeof one);
            },
            [this](std::uint8_t lines) {
                wire.drive(lines);
                return wire.sample();
            });
    }
    ~rigboard() override {
        rig.reset();
        ::close(wake);
    }
    rigboard(const rigboard&) = delete;
    rigboard& operator=(const rigboard&) = delete;

    void give(std::span<const std::uint8_t> bytes) override {
        rig->held([&] { rig->give(bytes.data(), bytes.size()); });
    }
    void take(std::size_t max, std::vector<std::uint8_t>& out) override {
        rig->held([&] {
            const std::size_t n = std::min(max, fromboard.size());
            out.insert(out.end(), fromboard.begin(), fromboard.begin() + static_cast<std::ptrdiff_t>(n));
            fromboard.erase(fromboard.begin(), fromboard.begin() + static_cast<std::ptrdiff_t>(n));
        });
    }
    bool holding() const override { return rig->held([&] { return !fromboard.empty() || rig->owed() > 0; }); }
    void reset() override { rig->held([&] { rig->reset(); }); }
    bool gone() const override { return rig->held([&] { return wire.gone(); }); }
    int wakefd() const override { return wake; }
    // f with the simulation held: the chip is the rig's thread's otherwise.
    template <class F>
    void held(F&& f) {
        rig->held(f);
    }

private:
    usbip::chipwire& wire;
    int wake;
    std::vector<std::uint8_t> fromboard;
    std::unique_ptr<test::avrrig> rig;
};
#endif

// Bus 1, device 2: what each message of the device carries.
constexpr std::uint32_t devid = 1U << 16 | 2U;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "usbdev: %s\n", what.c_str());
    std::exit(2);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) die(path + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void save(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.flush()) die(path + ": cannot write");
}

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) die(path + ": too long for a socket");
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// The pins of an FTDI bridge: "cs=N,sk=N,di=N,do=N", each of 0..7.
usbip::ftdipins pinsof(const std::string& text) {
    usbip::ftdipins p;
    int* field[] = {&p.cs, &p.sk, &p.di, &p.dO};
    const char* names[] = {"cs", "sk", "di", "do"};
    std::istringstream in(text);
    std::string item;
    int seen = 0;
    while (std::getline(in, item, ',')) {
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            const std::string name = std::string(names[i]) + "=";
            if (item.size() == name.size() + 1 && item.compare(0, name.size(), name) == 0 && item.back() >= '0' &&
                item.back() <= '7') {
                *field[i] = item.back() - '0';
                seen |= 1 << i;
                known = true;
            }
        }
        if (!known) throw std::runtime_error(text + ": not cs=N,sk=N,di=N,do=N");
    }
    if (seen != 15) throw std::runtime_error(text + ": not cs=N,sk=N,di=N,do=N");
    return p;
}

// What is plugged in: the kind of device, its chip and the chip's cycle,
// where the chip's cells live, and an FTDI bridge's pins.
struct kindof {
    std::string kind = "cbus";
    const chip::geometry* member = nullptr;
    std::int32_t busy = 0;
    std::int64_t cycleus = 0;  // above 0: the cycle on the wall clock, not busy ticks
    long tripus = 0;           // the round trip the answers are held for
    std::string cells;
    usbip::ftdipins pins;
    std::string elf;  // an Uno's firmware
};

class server {
public:
    server(const std::string& cellsfile, const chip::geometry& g, const std::string& dir) : out(dir) {
        kindof k;
        k.member = &g;
        k.busy = sim::config{}.busywrite;
        k.cells = cellsfile;
        take(k);
        plug();
    }

    void run(const std::string& control) {
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = address(control);
        ::unlink(control.c_str());
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4) != 0)
            die(control + ": " + std::strerror(errno));
        for (;;) {
            const usbip::clock::time_point due = wired ? wired->poke(usbip::clock::now()) : usbip::clock::time_point::max();
            pullout();
            // To the microsecond: an answer held for a round trip goes when
            // it is due, not at the next millisecond.
            timespec wait{};
            timespec* timeout = nullptr;
            if (due != usbip::clock::time_point::max()) {
                const auto us = std::max<long long>(
                    std::chrono::ceil<std::chrono::microseconds>(due - usbip::clock::now()).count(), 0);
                wait.tv_sec = static_cast<time_t>(us / 1000000);
                wait.tv_nsec = static_cast<long>(us % 1000000 * 1000);
                timeout = &wait;
            }
            pollfd p[3] = {{listener, POLLIN, 0}, {wired ? wired->fd() : -1, POLLIN, 0},
                           {wired ? device->wakefd() : -1, POLLIN, 0}};
            if (::ppoll(p, 3, timeout, nullptr) < 0) {
                if (errno == EINTR) continue;
                die(std::string("poll: ") + std::strerror(errno));
            }
            if (p[2].revents & POLLIN) {
                std::uint64_t woken = 0;
                (void)!::read(p[2].fd, &woken, sizeof woken);
            }
            if (p[1].revents && !wired->serve(usbip::clock::now())) unplugged();
            pullout();
            if (p[0].revents & POLLIN) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                bool go = converse(c);
                ::close(c);
                if (!go) return;
            }
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
        }
    }

private:
    static sim::config config(const kindof& k) {
        sim::config c;
        c.member = *k.member;
        c.busyerase = c.busywrite = k.busy;
        c.logging = true;
        if (k.cycleus > 0) {
            c.clock = [] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            };
            c.cyclens = k.cycleus * 1000;
        }
        return c;
    }

    // A chip of k's, holding the cells of k's file.
    void take(const kindof& k) {
        const std::string b = slurp(k.cells);
        if (b.size() != static_cast<std::size_t>(k.member->bytes()))
            die(k.cells + ": not a " + std::to_string(k.member->bytes()) + "-byte image of a " + std::string(k.member->name));
        auto next = std::make_unique<usbip::chipwire>(config(k));
        next->chip().mem =
            image::decode(*k.member, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
        wire = std::move(next);
        now = k;
    }

    // A device plugged in again is whole: what cut the one before does not
    // cut it.
    void plug() {
        wire->cutat(-1);
        const usbip::speed sp = makedevice();
        usbip::plugged p = usbip::attach(sp, devid);
        wired = std::make_unique<usbip::link>(*device, p.fd);
        wired->hold(std::chrono::microseconds(now.tripus));
        port = p.port;
        detaching = false;
    }

    usbip::speed makedevice() {
        if (now.kind == "ft232r" || now.kind == "ft232h") {
            const usbip::ftdichip& c = now.kind == "ft232r" ? usbip::ft232r : usbip::ft232h;
            auto d = std::make_unique<usbip::ftdisync>(c, now.pins, *wire, now.kind == "ft232r" ? "EEPIOSBBR" : "EEPIOSBBH");
            ftdi = d.get();
            device = std::move(d);
            return c.speed;
        }
#ifdef EEPIO_USBDEV_UNO
        if (now.kind == "uno") {
            board = std::make_unique<rigboard>(now.elf, *wire);
            auto d = std::make_unique<usbip::uno>(*board);
            ftdi = nullptr;
            unodev = d.get();
            asked = &d->requests();
            device = std::move(d);
            return usbip::speed::full;
        }
#endif
        if (now.kind == "ch341a") {
            auto d = std::make_unique<usbip::ch341a>(*wire);
            ftdi = nullptr;
            asked = &d->requests();
            device = std::move(d);
            return usbip::speed::full;
        }
        auto d = std::make_unique<usbip::ft232rcbus>(*wire);
        ftdi = d.get();
        device = std::move(d);
        return usbip::speed::full;
    }

    const std::array<long, 256>& requests() const { return ftdi ? ftdi->requests() : *asked; }

    // The kernel let go of the device: its sums stay with the run's.
    void unplugged() {
        add(total, wired->counts());
        for (std::size_t i = 0; i < requeststotal.size(); ++i) requeststotal[i] += requests()[i];
        wired.reset();
        device.reset();
#ifdef EEPIO_USBDEV_UNO
        if (unodev) {
            unototal[0] += unodev->tobytes;
            unototal[1] += unodev->frombytes;
            unototal[2] += unodev->dropped;
        }
        board.reset();
#endif
        unodev = nullptr;
        ftdi = nullptr;
        asked = nullptr;
        port = -1;
    }

    // A device whose chip has seen the ticks of a cut is pulled out as a
    // cable is: vhci_hcd's detach, written by a child, so that this process
    // goes on reading the socket until the kernel closes it.
    void pullout() {
        if (!device || detaching || !device->gone()) return;
        detaching = true;
        const std::string word = std::to_string(port);
        if (::fork() == 0) {
            int f = ::open("/sys/devices/platform/vhci_hcd.0/detach", O_WRONLY | O_CLOEXEC);
            bool ok = f >= 0 && ::write(f, word.data(), word.size()) == static_cast<ssize_t>(word.size());
            ::_exit(ok ? 0 : 1);
        }
    }

    static void add(usbip::counts& to, const usbip::counts& c) {
        to.submits += c.submits;
        to.controls += c.controls;
        to.bulkouts += c.bulkouts;
        to.bulkins += c.bulkins;
        to.stalls += c.stalls;
        to.unlinks += c.unlinks;
        to.lateunlinks += c.lateunlinks;
        to.roundtrips += c.roundtrips;
        to.held += c.held;
        to.stalled.insert(to.stalled.end(), c.stalled.begin(), c.stalled.end());
    }

    // The link's sums so far, over every device plugged in.
    usbip::counts sums() const {
        usbip::counts c = total;
        if (wired) add(c, wired->counts());
        return c;
    }

    std::array<long, 256> requestsnow() const {
        std::array<long, 256> r = requeststotal;
        if (device) {
            for (std::size_t i = 0; i < r.size(); ++i) r[i] += requests()[i];
        }
        return r;
    }

    std::string cells() const {
        auto b = image::encode(*now.member, wire->chip().mem);
        return {b.begin(), b.end()};
    }

    std::string wiretext() const {
        const usbip::counts c = sums();
        const std::array<long, 256> r = requestsnow();
        std::ostringstream t;
        t << "writes " << wire->writes << "\nreads " << wire->reads << "\nticks " << wire->ticks << "\nselected "
          << wire->chip().selected() << "\nenabled " << wire->chip().enabled() << "\nchip " << now.member->name
          << "\nbusy " << (now.cycleus > 0 ? std::to_string(now.cycleus) + "us" : std::to_string(now.busy))
          << "\ndevice " << now.kind << "\nspeed " << (now.kind == "ft232h" ? "high" : "full") << "\ntrip "
          << now.tripus << "\nheld " << c.held - atbegin.held << "\ntransfers " << c.submits - atbegin.submits
          << "\nroundtrips " << c.roundtrips - atbegin.roundtrips << "\ncontrols " << c.controls - atbegin.controls
          << "\nbulkouts " << c.bulkouts - atbegin.bulkouts << "\nbulkins " << c.bulkins - atbegin.bulkins
          << "\nstalls " << c.stalls - atbegin.stalls << "\nunlinks "
          << c.unlinks - atbegin.unlinks + c.lateunlinks - atbegin.lateunlinks << "\nvendor";
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (r[i] != requestsbegin[i]) {
                char h[24];
                std::snprintf(h, sizeof h, " 0x%02zx:%ld", i, r[i] - requestsbegin[i]);
                t << h;
            }
        }
        t << "\n";
#ifdef EEPIO_USBDEV_UNO
        if (now.kind == "uno") {
            const auto b = unobytes();
            t << "tobytes " << b[0] - unobegin[0] << "\nfrombytes " << b[1] - unobegin[1] << "\ndropped "
              << b[2] - unobegin[2] << "\n";
            if (unodev) {
                const auto& l = unodev->coding();
                t << "linecoding " << unodev->rate() << " " << unsigned{l[4]} << " " << unsigned{l[5]} << " "
                  << unsigned{l[6]} << "\nresets " << unodev->resets << "\ndtr " << unodev->dtr() << "\n";
            }
        }
#endif
        if (ftdi) {
            char h[48];
            std::snprintf(h, sizeof h, "mode 0x%02x\nlatency %u\n", ftdi->mode(), unsigned{ftdi->latency()});
            t << h;
        }
        t << wire->foreigners;
        return t.str();
    }

    // plug's words after the word itself.
    std::string replug(std::istringstream& in) {
        kindof k;
        std::string chipname, busy, pins, trip, more;
        if (!(in >> k.kind >> chipname >> busy >> k.cells))
            return "plug KIND CHIP BUSY CELLS [PINS] [trip=US]";
        while (in >> more) {
            if (more.rfind("trip=", 0) == 0 && trip.empty()) trip = more.substr(5);
            else if (pins.empty() && more.rfind("trip=", 0) != 0) pins = more;
            else return "plug KIND CHIP BUSY CELLS [PINS] [trip=US]";
        }
        k.member = chip::find(chipname);
        if (!k.member) return chipname + ": no such chip";
        bool known = k.kind == "cbus" || k.kind == "ft232r" || k.kind == "ft232h" || k.kind == "ch341a";
#ifdef EEPIO_USBDEV_UNO
        known = known || k.kind == "uno";
#endif
        if (!known) return k.kind + ": no such device";
        if (k.kind == "uno" && pins.empty()) return "plug uno CHIP BUSY CELLS ELF";
        try {
            std::size_t used = 0;
            const long long b = std::stoll(busy, &used);
            if (busy.compare(used, std::string::npos, "us") == 0 && b > 0) {
                k.cycleus = b;
                k.busy = sim::config{}.busywrite;
            } else if (used == busy.size() && b >= 0 && b <= INT32_MAX) {
                k.busy = static_cast<std::int32_t>(b);
            } else {
                return busy + ": not a number of ticks, nor NNNNus";
            }
            if (!trip.empty()) {
                k.tripus = std::stol(trip, &used);
                if (used != trip.size() || k.tripus < 0) return "trip=" + trip + ": not a number of microseconds";
            }
            if (k.kind == "ft232r" || k.kind == "ft232h") k.pins = pinsof(pins);
            if (k.kind == "uno") k.elf = pins;
        } catch (const std::exception& e) {
            return std::string("plug: ") + e.what();
        }
        if (wired) unplugged();
        take(k);
        if (recording) before = cells();
        try {
            plug();
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::to_string(port);
    }

    // One word from a client, one line back; false for quit.
    bool converse(int c) {
        char buf[256] = {};
        ssize_t n = ::read(c, buf, sizeof buf - 1);
        std::string word(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) word.pop_back();
        std::istringstream in(word);
        std::string first;
        in >> first;
        std::string reply = "ok";
        bool go = true;
        // Plugging in and out makes and ends the board's thread: not held.
        if (first == "plug" || word == "attach") {
            act(word, first, in, reply, go);
        } else {
            chipheld([&] { act(word, first, in, reply, go); });
        }
        reply += "\n";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        return go;
    }

    // The chip with the board's simulation held, where it is an Uno's.
    template <class F>
    void chipheld(F&& f) {
#ifdef EEPIO_USBDEV_UNO
        if (board) {
            board->held(f);
            return;
        }
#endif
        f();
    }

#ifdef EEPIO_USBDEV_UNO
    // An Uno's bytes to the board, from it and dropped, over every Uno.
    std::array<long, 3> unobytes() const {
        std::array<long, 3> b = unototal;
        if (unodev) {
            b[0] += unodev->tobytes;
            b[1] += unodev->frombytes;
            b[2] += unodev->dropped;
        }
        return b;
    }
#endif

    void act(const std::string& word, const std::string& first, std::istringstream& in, std::string& reply, bool& go) {
        if (word == "begin") {
            wire->restart();
            ++number;
            recording = true;
            before = cells();
            atbegin = sums();
            requestsbegin = requestsnow();
#ifdef EEPIO_USBDEV_UNO
            unobegin = unobytes();
#endif
        } else if (word == "end" && recording) {
            recording = false;
            wire->settle();
            const std::string base = out + "/" + std::to_string(number);
            save(base + ".before", before);
            save(base + ".after", cells());
            save(base + ".log", wire->chip().log());
            save(base + ".edges", wire->edges);
            save(base + ".wire", wiretext());
            save(now.cells, cells());
        } else if (word == "port") {
            reply = port < 0 ? "-" : std::to_string(port);
        } else if (word == "attach") {
            if (!wired) {
                try {
                    plug();
                } catch (const std::exception& e) {
                    reply = e.what();
                }
            }
            if (wired) reply = std::to_string(port);
        } else if (first == "plug") {
            reply = replug(in);
        } else if (first == "cut") {
            long ticks = -1;
            if (in >> ticks && ticks > 0) wire->cutat(ticks);
            else reply = "cut N: N ticks, 1 or more";
        } else if (word == "quit") {
            const usbip::counts s = sums();
            std::ostringstream t;
            t << "commands " << number << "\nsubmits " << s.submits << "\nroundtrips " << s.roundtrips
              << "\ncontrols " << s.controls << "\nbulkouts " << s.bulkouts << "\nbulkins " << s.bulkins
              << "\nstalls " << s.stalls << "\nunlinks " << s.unlinks << "\nlateunlinks " << s.lateunlinks << "\n";
            for (const usbip::setup& q : s.stalled) {
                char h[96];
                std::snprintf(h, sizeof h, "stalled: type 0x%02x request 0x%02x value 0x%04x index 0x%04x length %u\n",
                              q.type, q.request, q.value, q.index, q.length);
                t << h;
            }
            save(out + "/run.wire", t.str());
            go = false;
        } else {
            reply = "no such word: " + word;
        }
    }

    std::string out;
    kindof now;
    std::unique_ptr<usbip::chipwire> wire;
#ifdef EEPIO_USBDEV_UNO
    std::unique_ptr<rigboard> board;  // an Uno's ATmega328P, which its model (device) uses
    std::array<long, 3> unototal{}, unobegin{};
#endif
    usbip::uno* unodev = nullptr;  // device, when it is an Uno
    std::unique_ptr<usbip::model> device;
    usbip::ftdi* ftdi = nullptr;                  // device, when it is an FTDI bridge
    const std::array<long, 256>* asked = nullptr;  // its vendor requests, when it is not
    std::unique_ptr<usbip::link> wired;
    int port = -1;
    bool detaching = false;
    int number = 0;
    bool recording = false;
    std::string before;
    usbip::counts total, atbegin;
    std::array<long, 256> requeststotal{}, requestsbegin{};
};

int tell(const std::string& control, const std::string& word) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(control);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        die(control + ": " + std::strerror(errno));
    const std::string line = word + "\n";
    if (::write(s, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        die(control + ": " + std::strerror(errno));
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = ::read(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    ::close(s);
    std::fputs(reply.c_str(), stdout);
    return reply == "ok\n" || (!reply.empty() && reply[0] >= '0' && reply[0] <= '9') || reply == "-\n" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "serve" && argc == 6) {
        const chip::geometry* g = chip::find(argv[4]);
        if (!g) die(std::string(argv[4]) + ": no such chip");
        try {
            server s(argv[3], *g, argv[5]);
            s.run(argv[2]);
        } catch (const std::exception& e) {
            die(e.what());
        }
        return 0;
    }
    if (what == "tell" && argc == 4) return tell(argv[2], argv[3]);
    std::fputs("usage: usbdev serve CONTROL CELLS CHIP DIR | usbdev tell CONTROL WORD\n", stderr);
    return 1;
}
