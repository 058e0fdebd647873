#include "tests/usbip/usbip.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace usbip {

namespace {

constexpr std::uint32_t cmdsubmit = 1, cmdunlink = 2, retsubmit = 3, retunlink = 4;
constexpr std::size_t headsize = 48;
constexpr std::uint32_t dirin = 1;
constexpr int connreset = -104;  // -ECONNRESET: what an unlinked transfer came to
// A transfer larger than any the models take: the stream is no longer USB/IP.
constexpr std::uint32_t biggest = 1U << 20;

// The standard requests (USB 2.0, 9.4).
enum : std::uint8_t {
    getstatus = 0,
    clearfeature = 1,
    setfeature = 3,
    setaddress = 5,
    getdescriptor = 6,
    getconfiguration = 8,
    setconfiguration = 9,
    getinterface = 10,
    setinterface = 11,
};
enum : std::uint8_t { dtdevice = 1, dtconfig = 2, dtstring = 3, dtqualifier = 6 };

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Reads exactly n bytes; false at the end of the stream or on an error.
bool readall(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeall(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

std::vector<std::uint8_t> stringdescriptor(const descriptors& d, std::uint8_t i) {
    if (i == 0) return {4, dtstring, 0x09, 0x04};
    if (i > d.strings.size()) return {};
    const std::string& s = d.strings[i - 1U];
    std::vector<std::uint8_t> b{static_cast<std::uint8_t>(2 + 2 * s.size()), dtstring};
    for (char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

link::link(model& m, int fd) : dev(m), sock(fd) {}

link::~link() {
    if (sock >= 0) ::close(sock);
}

bool link::serve(clock::time_point now) {
    if (sock < 0) return false;
    std::uint8_t head[headsize];
    bool alive = readall(sock, head, sizeof head);
    if (alive) {
        switch (get32(head)) {
        case cmdsubmit: alive = submit(head, now); break;
        case cmdunlink: alive = unlink(head); break;
        default: alive = false; break;
        }
    }
    if (!alive) {
        ::close(sock);
        sock = -1;
        waiting.clear();
        outbox.clear();
    }
    return alive;
}

bool link::answer(std::uint32_t seqnum, int status, std::uint32_t actual, const std::vector<std::uint8_t>& in) {
    // A device pulled out answers nothing; the kernel finds out on its own.
    if (dev.gone()) return true;
    std::vector<std::uint8_t> m(headsize, 0);
    put32(&m[0], retsubmit);
    put32(&m[4], seqnum);
    // devid, direction and ep are 0 in a reply; number_of_packets is 0 as
    // for any transfer that is not isochronous.
    put32(&m[20], static_cast<std::uint32_t>(status));
    put32(&m[24], actual);
    m.insert(m.end(), in.begin(), in.end());
    if (status == stall) ++seen.stalls;
    return writeall(sock, m.data(), m.size());
}

bool link::answerin(std::uint32_t seqnum, int status, std::uint32_t actual, const std::vector<std::uint8_t>& in,
                    clock::time_point now) {
    if (trip <= clock::duration::zero()) return answer(seqnum, status, actual, in);
    const clock::time_point due = lastout + trip;
    if (due <= now && outbox.empty()) return answer(seqnum, status, actual, in);
    ++seen.held;
    outbox.push_back({std::max(due, now), seqnum, status, actual, in});
    return true;
}

bool link::release(clock::time_point now) {
    while (!outbox.empty() && outbox.front().due <= now) {
        const heldanswer h = std::move(outbox.front());
        outbox.pop_front();
        if (!answer(h.seqnum, h.status, h.actual, h.data)) return false;
    }
    return true;
}

bool link::submit(const std::uint8_t* head, clock::time_point now) {
    ++seen.submits;
    const std::uint32_t seqnum = get32(head + 4);
    const bool in = get32(head + 12) == dirin;
    const int ep = static_cast<int>(get32(head + 16) & 0x0FU);
    if ((ep == 0 || !in) && dev.idle() && outbox.empty() &&
        std::none_of(waiting.begin(), waiting.end(), [](const queued& q) { return !q.in; }))
        ++seen.roundtrips;
    const std::uint32_t length = get32(head + 24);
    const std::uint32_t packets = get32(head + 32);
    if (length > biggest) return false;
    std::vector<std::uint8_t> out;
    if (!in && length > 0) {
        out.resize(length);
        if (!readall(sock, out.data(), out.size())) return false;
    }
    // Isochronous packet descriptors (16 bytes each) follow the data; no
    // model has such an endpoint, so they are read and the transfer stalls.
    if (packets != 0 && packets != 0xFFFFFFFFU) {
        if (packets > 1024) return false;
        std::vector<std::uint8_t> iso(16U * packets);
        if (!readall(sock, iso.data(), iso.size())) return false;
        return answer(seqnum, stall, 0, {});
    }

    if (ep == 0) {
        ++seen.controls;
        const std::uint8_t* p = head + 40;
        setup s;
        s.type = p[0];
        s.request = p[1];
        s.value = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        s.index = static_cast<std::uint16_t>(p[4] | p[5] << 8);
        s.length = static_cast<std::uint16_t>(p[6] | p[7] << 8);
        std::vector<std::uint8_t> data;
        int status = s.standard() ? standard(s, data) : dev.control(s, out, data);
        if (status == stall && seen.stalled.size() < 32) seen.stalled.push_back(s);
        if (status != done || !in) data.clear();
        std::size_t n = std::min<std::size_t>({data.size(), s.length, length});
        data.resize(n);
        std::uint32_t actual = status != done ? 0 : in ? static_cast<std::uint32_t>(n) : length;
        return answer(seqnum, status, actual, data);
    }
    if (!in) ++seen.bulkouts;
    waiting.push_back({seqnum, ep, in, length, std::move(out), 0});
    // What came in may be what a queued transfer waits for, or the room for
    // one.
    poke(now);
    return sock >= 0;
}

bool link::unlink(const std::uint8_t* head) {
    const std::uint32_t seqnum = get32(head + 4);
    const std::uint32_t victim = get32(head + 20);
    auto at = std::find_if(waiting.begin(), waiting.end(), [&](const queued& q) { return q.seqnum == victim; });
    auto sent = std::find_if(outbox.begin(), outbox.end(), [&](const heldanswer& h) { return h.seqnum == victim; });
    int status = 0;  // already answered: vhci_hcd has given it back
    if (at != waiting.end()) {
        // What an OUT transfer had of its data taken stays taken, as packets
        // a device acknowledged.
        waiting.erase(at);
        status = connreset;
        ++seen.unlinks;
    } else if (sent != outbox.end()) {
        // An answer still on its way to the host: the transfer ends
        // unlinked and its data is lost, as a host's is when it cancels a
        // transfer the device has already filled.
        outbox.erase(sent);
        status = connreset;
        ++seen.unlinks;
    } else {
        ++seen.lateunlinks;
    }
    if (dev.gone()) return true;
    std::uint8_t m[headsize] = {};
    put32(m, retunlink);
    put32(m + 4, seqnum);
    put32(m + 20, static_cast<std::uint32_t>(status));
    return writeall(sock, m, sizeof m);
}

clock::time_point link::poke(clock::time_point now) {
    clock::time_point next = clock::time_point::max();
    if (sock >= 0 && !release(now)) {
        ::close(sock);
        sock = -1;
        waiting.clear();
        outbox.clear();
    }
    // Transfers on one endpoint are answered in the order they came; one
    // that must wait holds back those behind it on the same endpoint. An
    // answer may make room for an OUT transfer held before it, and what that
    // takes in may be what an IN transfer waits for: round again until
    // nothing moves.
    for (bool moved = true; moved && sock >= 0 && !dev.gone();) {
        moved = false;
        next = clock::time_point::max();
        std::vector<int> held;  // endpoint numbers, IN ones with 0x80
        for (auto it = waiting.begin(); it != waiting.end() && sock >= 0 && !dev.gone();) {
            const int key = it->ep | (it->in ? 0x80 : 0);
            if (std::find(held.begin(), held.end(), key) != held.end()) {
                ++it;
                continue;
            }
            std::vector<std::uint8_t> data;
            int status;
            if (it->in) {
                clock::time_point again = clock::time_point::max();
                status = dev.bulkin(it->ep, it->max, data, now, again);
                if (status == later) next = std::min(next, again);
            } else {
                const std::size_t before = it->taken;
                status = dev.bulkout(it->ep, std::span(it->out).subspan(it->taken), it->taken);
                it->taken = std::min(it->taken, it->out.size());
                if (it->taken != before) {
                    moved = true;
                    lastout = now;
                }
            }
            if (status == later) {
                held.push_back(key);
                ++it;
                continue;
            }
            if (status != done) data.clear();
            data.resize(std::min(data.size(), it->max));
            std::uint32_t actual = static_cast<std::uint32_t>(data.size());
            if (it->in) ++seen.bulkins;
            else actual = status == done ? static_cast<std::uint32_t>(it->out.size()) : 0;
            if (!it->in) data.clear();
            std::uint32_t seqnum = it->seqnum;
            const bool in = it->in;
            it = waiting.erase(it);
            moved = true;
            if (!(in ? answerin(seqnum, status, actual, data, now) : answer(seqnum, status, actual, data))) {
                ::close(sock);
                sock = -1;
                waiting.clear();
                outbox.clear();
                break;
            }
        }
    }
    if (sock >= 0 && !outbox.empty()) next = std::min(next, outbox.front().due);
    return next;
}

int link::standard(const setup& s, std::vector<std::uint8_t>& in) {
    const usbip::descriptors& d = dev.descriptors();
    switch (s.request) {
    case getdescriptor: {
        if (!s.in()) return stall;
        const auto type = static_cast<std::uint8_t>(s.value >> 8);
        const auto index = static_cast<std::uint8_t>(s.value & 0xFFU);
        if (type == dtdevice) in = d.device;
        else if (type == dtconfig && index == 0) in = d.config;
        else if (type == dtstring) in = stringdescriptor(d, index);
        else if (type == dtqualifier) in = d.qualifier;
        return in.empty() ? stall : done;
    }
    case setconfiguration:
        if (s.value > 1) return stall;  // one configuration, value 1
        configuration = s.value;
        dev.configure(configuration);
        return done;
    case getconfiguration: in = {static_cast<std::uint8_t>(configuration)}; return done;
    case getstatus: in = {0, 0}; return done;  // bus-powered, no remote wakeup, no halt
    case getinterface: in = {0}; return done;  // one alternate setting
    case setinterface: return s.value == 0 ? done : stall;
    case clearfeature:
    case setfeature:
    case setaddress: return done;
    default: return stall;
    }
}

plugged attach(speed s, std::uint32_t devid, const std::string& vhci) {
    // "hub port sta spd dev sockfd local_busid", one line a port; hs ports
    // take low, full and high speed devices, ss ports super speed; status 4
    // is a free port (VDEV_ST_NULL).
    const std::string statusfile = vhci + "/status";
    std::ifstream status(statusfile);
    if (!status) fail(statusfile, errno);
    std::string line;
    int port = -1;
    while (port < 0 && std::getline(status, line)) {
        std::istringstream f(line);
        std::string hub;
        int number = -1, state = -1;
        if (f >> hub >> number >> state && hub == "hs" && state == 4) port = number;
    }
    if (port < 0) throw std::runtime_error(statusfile + ": no free high-speed port");

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair", errno);
    const std::string attachfile = vhci + "/attach";
    const std::string word = std::to_string(port) + " " + std::to_string(pair[1]) + " " + std::to_string(devid) +
                             " " + std::to_string(static_cast<std::uint32_t>(s));
    int f = ::open(attachfile.c_str(), O_WRONLY | O_CLOEXEC);
    int err = f < 0 ? errno : 0;
    if (f >= 0 && ::write(f, word.data(), word.size()) != static_cast<ssize_t>(word.size())) err = errno;
    if (f >= 0) ::close(f);
    // vhci_hcd holds its own reference to the socket from here on.
    ::close(pair[1]);
    if (err != 0) {
        ::close(pair[0]);
        fail(attachfile + " (\"" + word + "\")", err);
    }
    return {pair[0], port};
}

}  // namespace usbip
