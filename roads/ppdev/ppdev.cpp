// The ppdev seam: the kernel's parallel-port driver through /dev/parportN.
//
// The port is claimed for the whole command and released at its end. No
// PPEXCL: ppdev registers without a preemption callback, so while the claim
// is held no other driver can take the port anyway, and an exclusive
// registration only fails (ENXIO at PPCLAIM) on the many machines where the
// printer driver lp is loaded. No PPNEGOT either: it would run an IEEE 1284
// handshake on the chip's wires. The control register is never touched.
//
// Without a device named, the port is found by its base address among those
// the kernel's parport driver lists in /proc/sys/dev/parport.

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "roads/common/calls.h"
#include "roads/common/parport.h"
#include "roads/common/road.h"
#include "roads/ppdev/ppdev.h"

namespace roads {

namespace {

// What a user can do about a device that will not open or claim. The
// group and the module only matter for the kernel's own device nodes.
const char* openadvice(const std::string& path, int err) {
    if (!path.starts_with("/dev/parport")) return "";
    switch (err) {
    case EACCES:
    case EPERM: return " (join group lp and log in again)";
    case ENOENT:
    case ENXIO:
    case ENODEV: return " (modprobe ppdev?)";
    default: return "";
    }
}

const char* claimadvice(int err) {
    switch (err) {
    case ENXIO:
    case ENODEV: return " (no port behind this device: modprobe parport_pc?)";
    case ENOTTY: return " (not a ppdev device)";
    default: return "";
    }
}

template <class calls>
class ppdev final : public bus::seam {
public:
    ppdev(os& s, std::string at, int f) : sys(s), io(s), path(std::move(at)), fd(f) {}

    // Throws with the device and the reason when the port will not claim.
    void claim() {
        if (sys.ioctl(fd, PPCLAIM, nullptr) < 0) {
            int err = errno;
            throw bus::fault(path + ": cannot claim the port: " + bus::reason(err) + claimadvice(err));
        }
        claimed = true;
    }

    ~ppdev() override {
        if (fd < 0) return;
        if (claimed) sys.ioctl(fd, PPRELEASE, nullptr);
        sys.close(fd);
    }

    // Exactly one PPWDATA and one PPRSTATUS per tick, in that order.
    void carry(bus::tickrun& r) override {
        broken.check();
        const std::size_t n = r.size();
        unsigned char* lines = r.lines();
        unsigned char* status = r.status();
        for (std::size_t i = 0; i < n; ++i) {
            if (io.ioctl(fd, PPWDATA, lines + i) < 0) {
                r.written = r.read = i;
                broken.fail(path, "cannot write the data register");
            }
            if (io.ioctl(fd, PPRSTATUS, status + i) < 0) {
                r.written = i + 1;
                r.read = i;
                broken.fail(path, "cannot read the status register");
            }
        }
    }

    std::string name() const override { return path; }
    std::int64_t clockns() const override { return sys.nowns(); }
    std::string dopin() const override { return "DB-25 pin " + std::to_string(db25do); }

    // Also after a failed access: the port is released, and the failure
    // that ended the seam is thrown again.
    void finish() override {
        int released = 0;
        int closed = 0;
        if (fd >= 0) {
            if (claimed && sys.ioctl(fd, PPRELEASE, nullptr) < 0) released = errno;
            claimed = false;
            if (sys.close(std::exchange(fd, -1)) < 0) closed = errno;
        }
        broken.check();
        if (released) throw bus::fault(path + ": cannot release the port: " + bus::reason(released));
        if (closed) throw bus::fault(path + ": cannot close: " + bus::reason(closed));
    }

private:
    os& sys;
    calls io;
    std::string path;
    int fd;
    bool claimed = false;
    bus::keptfault broken;  // a failed access ends the seam: nothing more is sent to the chip
};

const std::string procdir = "/proc/sys/dev/parport";

struct known {
    int number;          // N of parportN and /dev/parportN
    unsigned long base;  // I/O address of its data register
};

// The ports the kernel's parport driver has found, in the order of their
// numbers. base-addr holds the base and the ECP base in decimal
// ("888\t1912\n" for 0x378, "888\t0\n" on a port with no ECP); a port
// whose entry cannot be read is skipped.
std::vector<known> listports(os& sys) {
    std::vector<known> ports;
    for (const std::string& name : sys.entries(procdir)) {
        std::string_view n = name;
        if (!n.starts_with("parport")) continue;
        n.remove_prefix(7);
        known p{};
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), p.number);
        if (n.empty() || ec != std::errc() || end != n.data() + n.size()) continue;
        auto text = sys.readtext(procdir + "/" + name + "/base-addr");
        if (!text) continue;
        const char* first = text->data();
        const char* last = first + text->size();
        while (first != last && (*first == ' ' || *first == '\t')) ++first;
        if (std::from_chars(first, last, p.base).ec != std::errc()) continue;
        ports.push_back(p);
    }
    std::sort(ports.begin(), ports.end(), [](const known& a, const known& b) { return a.number < b.number; });
    return ports;
}

std::string hex(unsigned long v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    return "0x" + std::string(buf, end);
}

std::string device(int number) { return "/dev/parport" + std::to_string(number); }

// Why no ppdev device was tried, and what to do about it.
std::string noport(const std::vector<known>& ports) {
    std::string line = "no parallel port at " + hex(parbase) + " in " + procdir;
    if (ports.empty()) return line + " (modprobe parport_pc ppdev?)";
    line += " (found";
    for (std::size_t i = 0; i < ports.size(); ++i)
        line += (i ? ", parport" : " parport") + std::to_string(ports[i].number) + " at " + hex(ports[i].base);
    return line + "; name a port to use it, e.g. EEPIO_PORT=" + device(ports[0].number) + ")";
}

}  // namespace

std::unique_ptr<bus::seam> openppdev(const std::string& path, os& sys) {
    int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        throw bus::fault(path + ": cannot open: " + bus::reason(err) + openadvice(path, err));
    }
    if (sys.kernel()) {
        auto seam = std::make_unique<ppdev<kernelcalls>>(sys, path, fd);
        seam->claim();
        return seam;
    }
    auto seam = std::make_unique<ppdev<standincalls>>(sys, path, fd);
    seam->claim();
    return seam;
}

std::unique_ptr<bus::seam> findppdev(os& sys) {
    const auto ports = listports(sys);
    auto at = std::find_if(ports.begin(), ports.end(),
                           [](const known& p) { return p.base == static_cast<unsigned long>(parbase); });
    if (at == ports.end()) throw bus::fault(noport(ports));
    return openppdev(device(at->number), sys);
}

namespace {

opening readppdev(const value& v, const chip::geometry*) {
    return {{}, [path = std::string(v.text)](machine& m, const note&) { return openppdev(path, m); }};
}
std::unique_ptr<bus::seam> findport(machine& m) { return findppdev(m); }

}  // namespace

extern const road ppdevroad;
const road ppdevroad{.hint = "a ppdev device such as /dev/parport0", .parse = readppdev, .find = findport};

}  // namespace roads
