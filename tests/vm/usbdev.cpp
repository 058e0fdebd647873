// The guest's USB device: an FT232R with the simulated chip behind its CBUS
// pins, plugged into the guest kernel's vhci_hcd (tests/usbip), linked
// statically for the guest image.
//
//   usbdev serve CONTROL CELLS CHIP DIR   plugs the device in and serves it;
//                                        takes words on the socket CONTROL
//   usbdev tell CONTROL WORD              sends one word, prints the answer
//
// CELLS is the chip image the chip starts from and gets back after each
// command; CHIP a name of chip::find (the member behind the pins). The words:
//   begin   a command starts: a fresh chip (write latch off, ticks from 0)
//           holding the cells the last one left
//   end     it has ended: N.before, N.after (chip images), N.log (the
//           transcript) and N.wire (what went over the pins and the link)
//           go to DIR, N being the command's number from 1
//   port    the vhci_hcd port the device is on; "-" once it was detached
//   attach  plugs the device in again after a detach (a new FT232R, the
//           same chip); answers the port
//   quit    DIR/run.wire (the whole run's sums), then the program ends
// N.wire: writes, reads and ticks of the pins (chipwire), selected and
// enabled (the chip afterwards), the link's transfers, the vendor requests
// by number, and a line for each write eepio cannot have made. run.wire:
// the link's sums and the control requests it stalled.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "chip/geometry.h"
#include "image/format.h"
#include "tests/usbip/chip.h"
#include "tests/usbip/ftdi.h"
#include "tests/usbip/usbip.h"

namespace {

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

class server {
public:
    server(const std::string& cellsfile, const chip::geometry& g, const std::string& dir)
        : kind(g), cellspath(cellsfile), out(dir), wire(config(g)) {
        const std::string b = slurp(cellsfile);
        if (b.size() != static_cast<std::size_t>(g.bytes()))
            die(cellsfile + ": not a " + std::to_string(g.bytes()) + "-byte image of a " + std::string(g.name));
        wire.chip().mem = image::decode(g, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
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
            int timeout = -1;
            if (due != usbip::clock::time_point::max()) {
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - usbip::clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(ms, 0));
            }
            pollfd p[2] = {{listener, POLLIN, 0}, {wired ? wired->fd() : -1, POLLIN, 0}};
            if (::poll(p, 2, timeout) < 0) {
                if (errno == EINTR) continue;
                die(std::string("poll: ") + std::strerror(errno));
            }
            if (p[1].revents && !wired->serve(usbip::clock::now())) unplugged();
            if (p[0].revents & POLLIN) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                bool go = converse(c);
                ::close(c);
                if (!go) return;
            }
        }
    }

private:
    static sim::config config(const chip::geometry& g) {
        sim::config c;
        c.member = g;
        c.logging = true;
        return c;
    }

    void plug() {
        device = std::make_unique<usbip::ft232rcbus>(wire);
        usbip::plugged p = usbip::attach(usbip::speed::full, devid);
        wired = std::make_unique<usbip::link>(*device, p.fd);
        port = p.port;
    }

    // The kernel let go of the device: its sums stay with the run's.
    void unplugged() {
        add(total, wired->counts());
        for (std::size_t i = 0; i < requeststotal.size(); ++i) requeststotal[i] += device->requests()[i];
        wired.reset();
        device.reset();
        port = -1;
    }

    static void add(usbip::counts& to, const usbip::counts& c) {
        to.submits += c.submits;
        to.controls += c.controls;
        to.bulkouts += c.bulkouts;
        to.bulkins += c.bulkins;
        to.stalls += c.stalls;
        to.unlinks += c.unlinks;
        to.lateunlinks += c.lateunlinks;
        to.stalled.insert(to.stalled.end(), c.stalled.begin(), c.stalled.end());
    }

    // The link's sums so far, over every device plugged in.
    usbip::counts now() const {
        usbip::counts c = total;
        if (wired) add(c, wired->counts());
        return c;
    }

    std::array<long, 256> requestsnow() const {
        std::array<long, 256> r = requeststotal;
        if (device) {
            for (std::size_t i = 0; i < r.size(); ++i) r[i] += device->requests()[i];
        }
        return r;
    }

    std::string cells() const {
        auto b = image::encode(kind, wire.chip().mem);
        return {b.begin(), b.end()};
    }

    std::string wiretext() const {
        const usbip::counts c = now();
        const std::array<long, 256> r = requestsnow();
        std::ostringstream t;
        t << "writes " << wire.writes << "\nreads " << wire.reads << "\nticks " << wire.ticks << "\nselected "
          << wire.chip().selected() << "\nenabled " << wire.chip().enabled() << "\ntransfers "
          << c.submits - atbegin.submits << "\ncontrols " << c.controls - atbegin.controls << "\nbulkouts "
          << c.bulkouts - atbegin.bulkouts << "\nbulkins " << c.bulkins - atbegin.bulkins << "\nstalls "
          << c.stalls - atbegin.stalls << "\nunlinks " << c.unlinks - atbegin.unlinks + c.lateunlinks -
                                                              atbegin.lateunlinks
          << "\nvendor";
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (r[i] != requestsbegin[i]) {
                char h[24];
                std::snprintf(h, sizeof h, " 0x%02zx:%ld", i, r[i] - requestsbegin[i]);
                t << h;
            }
        }
        t << "\n" << wire.foreigners;
        return t.str();
    }

    // One word from a client, one line back; false for quit.
    bool converse(int c) {
        char buf[64] = {};
        ssize_t n = ::read(c, buf, sizeof buf - 1);
        std::string word(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) word.pop_back();
        std::string reply = "ok";
        bool go = true;
        if (word == "begin") {
            wire.restart();
            ++number;
            recording = true;
            before = cells();
            atbegin = now();
            requestsbegin = requestsnow();
        } else if (word == "end" && recording) {
            recording = false;
            const std::string base = out + "/" + std::to_string(number);
            save(base + ".before", before);
            save(base + ".after", cells());
            save(base + ".log", wire.chip().log());
            save(base + ".wire", wiretext());
            save(cellspath, cells());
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
        } else if (word == "quit") {
            const usbip::counts s = now();
            std::ostringstream t;
            t << "commands " << number << "\nsubmits " << s.submits << "\ncontrols " << s.controls
              << "\nbulkouts " << s.bulkouts << "\nbulkins " << s.bulkins << "\nstalls " << s.stalls
              << "\nunlinks " << s.unlinks << "\nlateunlinks " << s.lateunlinks << "\n";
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
        reply += "\n";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        return go;
    }

    chip::geometry kind;
    std::string cellspath, out;
    usbip::chipwire wire;
    std::unique_ptr<usbip::ft232rcbus> device;
    std::unique_ptr<usbip::link> wired;
    int port = -1;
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
