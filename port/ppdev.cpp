// The ppdev seam: the kernel's parallel-port driver through /dev/parportN.
//
// The port is claimed for the whole command and released at its end. No
// PPEXCL: ppdev registers without a preemption callback, so while the claim
// is held no other driver can take the port anyway, and an exclusive
// registration only fails (ENXIO at PPCLAIM) on the many machines where the
// printer driver lp is loaded. No PPNEGOT either: it would run an IEEE 1284
// handshake on the chip's wires. The control register is never touched.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <utility>

#include "port/calls.h"
#include "port/open.h"

namespace port {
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
class ppdev final : public seam {
public:
    ppdev(os& sys, std::string path, int fd) : sys(sys), io(sys), path(std::move(path)), fd(fd) {}
    ppdev(const ppdev&) = delete;
    ppdev& operator=(const ppdev&) = delete;

    ~ppdev() override {
        if (fd < 0) return;
        if (claimed) sys.ioctl(fd, PPRELEASE, nullptr);
        sys.close(fd);
    }

    // Throws with the device and the reason when the port will not claim.
    void claim() {
        if (sys.ioctl(fd, PPCLAIM, nullptr) < 0) {
            int err = errno;
            throw fault(path + ": cannot claim the port: " + reason(err) + claimadvice(err));
        }
        claimed = true;
    }

    // Exactly one PPWDATA and one PPRSTATUS per tick, in that order.
    void carry(tickrun& r) override {
        if (failed) throw fault(failure);
        const std::size_t n = r.size();
        unsigned char* lines = r.lines();
        unsigned char* status = r.status();
        for (std::size_t i = 0; i < n; ++i) {
            if (io.ioctl(fd, PPWDATA, lines + i) < 0) {
                r.written = r.read = i;
                fail("cannot write the data register");
            }
            if (io.ioctl(fd, PPRSTATUS, status + i) < 0) {
                r.written = i + 1;
                r.read = i;
                fail("cannot read the status register");
            }
        }
    }

    std::string name() const override { return path; }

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
        if (failed) throw fault(failure);
        if (released) throw fault(path + ": cannot release the port: " + reason(released));
        if (closed) throw fault(path + ": cannot close: " + reason(closed));
    }

private:
    // A failed access ends the seam: nothing more is sent to the chip.
    [[noreturn]] void fail(const char* what) {
        const int err = errno;
        failure = path + ": " + what + ": " + reason(err);
        failed = true;
        throw fault(failure);
    }

    os& sys;
    calls io;
    std::string path;
    int fd;
    bool claimed = false;
    bool failed = false;
    std::string failure;
};

}  // namespace

std::unique_ptr<seam> openppdev(const std::string& path, os& sys) {
    int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        throw fault(path + ": cannot open: " + reason(err) + openadvice(path, err));
    }
    if (&sys == &realos()) {
        auto seam = std::make_unique<ppdev<kernelcalls>>(sys, path, fd);
        seam->claim();
        return seam;
    }
    auto seam = std::make_unique<ppdev<standincalls>>(sys, path, fd);
    seam->claim();
    return seam;
}

}  // namespace port
