#pragma once
// A machine that tests stand in for under the seams to a real port: every
// system call is answered by a fake and logged, so no test touches a real
// port or gpiochip.

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/seam.h"
#include "roads/common/machine.h"
#include "sim/eeprom.h"
#include "tests/support/clocked.h"

namespace test {

inline std::string hexbyte(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

// A machine without hardware: it answers each call as it is told to, the
// way the kernel would, and logs every call.
class fakeos final : public roads::machine {
public:
    // /proc/sys/dev/parport: the names listed, and the base-addr text of
    // each (a name missing from the map has an unreadable base-addr).
    std::vector<std::string> parports;
    std::map<std::string, std::string> baseaddr;

    std::map<std::string, int> openerr;     // path -> errno of open
    std::map<unsigned long, int> ioctlerr;  // request -> errno, every time
    bool lp = false;                        // the printer driver is registered: exclusive claims fail
    int closeerr = 0;
    int iopermerr = 0;

    // The access that fails: its request, how many of that request succeed
    // before it, and the errno.
    unsigned long failreq = 0;
    int failafter = 0;
    int failerr = 0;

    std::vector<std::string> log;
    // Whether the accesses of the ticks (PPWDATA, PPRSTATUS and the GPIO
    // sets and gets) go into the log: a whole command makes millions.
    bool logticks = true;

    // A gpiochip behind a device node, as the kernel's GPIO character device
    // shows it.
    struct gpioline {
        std::string name;
        std::string consumer{};  // who holds it, when used
        bool used = false;
    };
    struct gpiochip {
        std::string kernel;  // the kernel's name of it, gpiochipN
        std::string label;
        std::vector<gpioline> lines;
        int biaserr = 0;  // errno of a request that asks for a bias, 0: granted
    };
    std::map<std::string, gpiochip> gpiochips;   // path -> chip; those in /dev are listed there
    std::vector<std::string> devnames;           // the other names in /dev
    std::map<std::string, std::string> groups;   // path -> the group that may open it
    std::vector<gpio_v2_line_request> requests;  // each GPIO_V2_GET_LINE_IOCTL as asked

    // The cable: on a gpiochip, that chip's path and the offsets of CS, SK,
    // DI and DO on it (on ppdev and the port at 0x378 the data register).
    // Every write that reaches it (a PPWDATA, a set of its lines, and with
    // chip set an outb to 0x378 once ioperm granted it) appends the levels
    // of CS, SK and DI after it, as data-register bits, to wire; chip, when
    // set, sees them and answers DO (a PPRSTATUS, a get of its DO line, an
    // inb of 0x379), and onwrite is called before it does.
    std::string cablechip;
    std::array<std::uint32_t, 4> cable{};
    std::vector<std::uint8_t> wire;
    sim::eeprom* chip = nullptr;
    std::function<void()> onwrite;
    // Model time, when set: each write that reaches the cable is a tick of
    // tickns, the kernel's call and the port's cycle together; there is no
    // round trip.
    modelclock* clock = nullptr;
    std::int64_t tickns = 1000;
    // The machine's clock is the model's, when set: the roads' waits are
    // limited in time.
    std::int64_t nowns() override { return clock ? clock->ns : -1; }

    // The status byte the n-th read answers: it varies, so that a test sees
    // each answer come through. On a gpiochip, DO is its bit 5.
    static std::uint8_t status(int n) { return static_cast<std::uint8_t>(11 + 37 * n); }

    int open(const char* path, int flags) override {
        log.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " O_RDWR" : " (not O_RDWR)"));
        if (auto e = openerr.find(path); e != openerr.end()) return error(e->second);
        if (gpiochips.count(path)) chipfds[nextfd] = path;
        fds.insert(nextfd);
        return nextfd++;
    }

    int ioctl(int fd, unsigned long request, void* arg) override {
        auto* reg = static_cast<unsigned char*>(arg);
        std::string entry = name(request, arg);
        if (request == PPWDATA) entry += " " + hexbyte(*reg);
        if (logticks || !tickcall(request)) log.push_back(entry);
        if (!fds.count(fd)) return error(EBADF);
        if (auto e = ioctlerr.find(request); e != ioctlerr.end()) return error(e->second);
        if (request == failreq && counts[request]++ == failafter) return error(failerr);
        switch (request) {
        case PPEXCL: exclusive.insert(fd); return 0;
        case PPCLAIM:
            if (claimed.count(fd)) return error(EINVAL);
            if (lp && exclusive.count(fd)) return error(ENXIO);
            claimed.insert(fd);
            return 0;
        case PPRELEASE:
        case PPWDATA:
        case PPRSTATUS:
            if (!claimed.count(fd)) return error(EINVAL);
            if (request == PPRELEASE) claimed.erase(fd);
            if (request == PPWDATA) write(*reg & 0x07);
            if (request == PPRSTATUS) *reg = read();
            return 0;
        case GPIO_GET_CHIPINFO_IOCTL: return chipinfo(fd, static_cast<gpiochip_info*>(arg));
        case GPIO_V2_GET_LINEINFO_IOCTL: return lineinfo(fd, static_cast<gpio_v2_line_info*>(arg));
        case GPIO_V2_GET_LINE_IOCTL: return getline(fd, static_cast<gpio_v2_line_request*>(arg));
        case GPIO_V2_LINE_SET_VALUES_IOCTL: return setvalues(fd, static_cast<gpio_v2_line_values*>(arg));
        case GPIO_V2_LINE_GET_VALUES_IOCTL: return getvalues(fd, static_cast<gpio_v2_line_values*>(arg));
        default: return error(EINVAL);
        }
    }

    int close(int fd) override {
        log.push_back("close");
        if (!fds.erase(fd)) return error(EBADF);
        claimed.erase(fd);
        chipfds.erase(fd);
        // Closing a request releases its lines.
        if (auto q = reqfds.find(fd); q != reqfds.end()) {
            const gpio_v2_line_request& r = requests[q->second.index];
            for (std::uint32_t i = 0; i < r.num_lines; ++i) {
                gpioline& l = gpiochips[q->second.chip].lines[r.offsets[i]];
                l.used = false;
                l.consumer.clear();
            }
            reqfds.erase(q);
        }
        return closeerr ? error(closeerr) : 0;
    }

    int ioperm(unsigned long from, unsigned long num, int on) override {
        log.push_back("ioperm " + hexbyte(unsigned(from)) + " " + std::to_string(num) + " " + std::to_string(on));
        if (iopermerr) return error(iopermerr);
        granted = on && from <= 0x378 && from + num >= 0x37a;
        return 0;
    }

    std::optional<std::string> readtext(const std::string& path) override {
        log.push_back("read " + path);
        const std::string dir = "/proc/sys/dev/parport/";
        const std::string file = "/base-addr";
        if (path.starts_with(dir) && path.ends_with(file)) {
            auto e = baseaddr.find(path.substr(dir.size(), path.size() - dir.size() - file.size()));
            if (e != baseaddr.end()) return e->second;
        }
        errno = ENOENT;
        return std::nullopt;
    }

    std::vector<std::string> entries(const std::string& dir) override {
        log.push_back("names " + dir);
        if (dir == "/proc/sys/dev/parport") return parports;
        if (dir != "/dev") return {};
        std::vector<std::string> found = devnames;
        for (const auto& [path, c] : gpiochips) {
            if (path.starts_with("/dev/") && path.find('/', 5) == std::string::npos) found.push_back(path.substr(5));
        }
        return found;
    }

    std::optional<std::string> group(const std::string& path) override {
        log.push_back("group " + path);
        if (auto g = groups.find(path); g != groups.end()) return g->second;
        return std::nullopt;
    }

    // Port instructions without ioperm would be a SIGSEGV on the machine.
    void outb(std::uint8_t value, std::uint16_t addr) override {
        if (logticks) log.push_back("outb " + hexbyte(value) + " " + hexbyte(addr) + (granted ? "" : " SIGSEGV"));
        if (chip && granted && addr == 0x378) write(value & 0x07);
    }
    std::uint8_t inb(std::uint16_t addr) override {
        if (logticks) log.push_back("inb " + hexbyte(addr) + (granted ? "" : " SIGSEGV"));
        if (chip && granted && addr == 0x379) return read();
        return status(reads++);
    }

    // The descriptors open now.
    std::size_t held() const { return fds.size(); }

    // The level of line k of the chip at path as its request last set it.
    bool level(const std::string& path, std::uint32_t k) const {
        auto c = levels.find(path);
        return c != levels.end() && c->second.count(k) && c->second.at(k);
    }

private:
    static bool tickcall(unsigned long request) {
        return request == PPWDATA || request == PPRSTATUS || request == GPIO_V2_LINE_SET_VALUES_IOCTL ||
               request == GPIO_V2_LINE_GET_VALUES_IOCTL;
    }
    static std::string name(unsigned long request, void* arg) {
        switch (request) {
        case PPCLAIM: return "PPCLAIM";
        case PPRELEASE: return "PPRELEASE";
        case PPEXCL: return "PPEXCL";
        case PPWDATA: return "PPWDATA";
        case PPRSTATUS: return "PPRSTATUS";
        case GPIO_GET_CHIPINFO_IOCTL: return "GPIO_GET_CHIPINFO";
        case GPIO_V2_GET_LINEINFO_IOCTL:
            return "GPIO_V2_GET_LINEINFO " + std::to_string(static_cast<gpio_v2_line_info*>(arg)->offset);
        case GPIO_V2_GET_LINE_IOCTL: return "GPIO_V2_GET_LINE";
        case GPIO_V2_LINE_SET_VALUES_IOCTL: {
            auto* v = static_cast<gpio_v2_line_values*>(arg);
            return "GPIO_V2_LINE_SET_VALUES " + hexbyte(unsigned(v->bits)) + "/" + hexbyte(unsigned(v->mask));
        }
        case GPIO_V2_LINE_GET_VALUES_IOCTL:
            return "GPIO_V2_LINE_GET_VALUES " + hexbyte(unsigned(static_cast<gpio_v2_line_values*>(arg)->mask));
        default: return "ioctl " + std::to_string(request);
        }
    }
    static int error(int err) {
        errno = err;
        return -1;
    }

    // A write of the levels of CS, SK and DI, as data-register bits.
    void write(std::uint8_t lines) {
        wire.push_back(lines);
        if (onwrite) onwrite();
        if (chip) chip->out(lines);
        if (clock) clock->ns += tickns;
    }
    std::uint8_t read() { return chip ? chip->in() : status(reads++); }

    int chipinfo(int fd, gpiochip_info* info) {
        auto c = chipfds.find(fd);
        if (c == chipfds.end()) return error(ENOTTY);
        const gpiochip& g = gpiochips[c->second];
        *info = {};
        std::strncpy(info->name, g.kernel.c_str(), sizeof info->name - 1);
        std::strncpy(info->label, g.label.c_str(), sizeof info->label - 1);
        info->lines = static_cast<std::uint32_t>(g.lines.size());
        return 0;
    }

    int lineinfo(int fd, gpio_v2_line_info* info) {
        auto c = chipfds.find(fd);
        if (c == chipfds.end()) return error(ENOTTY);
        const gpiochip& g = gpiochips[c->second];
        const std::uint32_t k = info->offset;
        if (k >= g.lines.size()) return error(EINVAL);
        *info = {};
        info->offset = k;
        std::strncpy(info->name, g.lines[k].name.c_str(), sizeof info->name - 1);
        std::strncpy(info->consumer, g.lines[k].consumer.c_str(), sizeof info->consumer - 1);
        info->flags = GPIO_V2_LINE_FLAG_INPUT | (g.lines[k].used ? GPIO_V2_LINE_FLAG_USED : 0);
        return 0;
    }

    static constexpr std::uint64_t biases =
        GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED;

    int getline(int fd, gpio_v2_line_request* req) {
        auto c = chipfds.find(fd);
        if (c == chipfds.end()) return error(ENOTTY);
        gpiochip& g = gpiochips[c->second];
        requests.push_back(*req);
        if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX) return error(EINVAL);
        if (req->config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return error(EINVAL);
        bool bias = (req->config.flags & biases) != 0;
        std::uint64_t values = 0;
        for (std::uint32_t a = 0; a < req->config.num_attrs; ++a) {
            const auto& at = req->config.attrs[a];
            if (at.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (at.attr.flags & biases)) bias = true;
            if (at.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) values = at.attr.values & at.mask;
        }
        for (std::uint32_t i = 0; i < req->num_lines; ++i) {
            if (req->offsets[i] >= g.lines.size()) return error(EINVAL);
            if (g.lines[req->offsets[i]].used) return error(EBUSY);
        }
        if (bias && g.biaserr) return error(g.biaserr);
        for (std::uint32_t i = 0; i < req->num_lines; ++i) {
            g.lines[req->offsets[i]].used = true;
            g.lines[req->offsets[i]].consumer =
                std::string(req->consumer, strnlen(req->consumer, sizeof req->consumer));
            levels[c->second][req->offsets[i]] = (values >> i) & 1U;
        }
        req->fd = nextfd;
        fds.insert(nextfd);
        reqfds[nextfd] = {c->second, requests.size() - 1};
        ++nextfd;
        return 0;
    }

    // Which of the request's lines are outputs, as the kernel keeps it.
    static std::uint64_t outputsof(const gpio_v2_line_request& r) {
        std::uint64_t out = 0;
        for (std::uint32_t i = 0; i < r.num_lines; ++i) {
            std::uint64_t flags = r.config.flags;
            for (std::uint32_t a = 0; a < r.config.num_attrs; ++a) {
                const auto& at = r.config.attrs[a];
                if (at.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (at.mask >> i & 1U)) {
                    flags = at.attr.flags;
                    break;
                }
            }
            if (flags & GPIO_V2_LINE_FLAG_OUTPUT) out |= std::uint64_t{1} << i;
        }
        return out;
    }

    int setvalues(int fd, gpio_v2_line_values* v) {
        auto q = reqfds.find(fd);
        if (q == reqfds.end()) return error(ENOTTY);
        const gpio_v2_line_request& r = requests[q->second.index];
        if (v->mask == 0) return error(EINVAL);
        if (v->mask & ~outputsof(r)) return error(EPERM);
        auto& lv = levels[q->second.chip];
        for (std::uint32_t i = 0; i < r.num_lines; ++i) {
            if (v->mask >> i & 1U) lv[r.offsets[i]] = (v->bits >> i) & 1U;
        }
        if (q->second.chip == cablechip)
            write(static_cast<std::uint8_t>(level(cablechip, cable[0]) | level(cablechip, cable[1]) << 1 |
                                            level(cablechip, cable[2]) << 2));
        return 0;
    }

    int getvalues(int fd, gpio_v2_line_values* v) {
        auto q = reqfds.find(fd);
        if (q == reqfds.end()) return error(ENOTTY);
        const gpio_v2_line_request& r = requests[q->second.index];
        if (v->mask == 0) return error(EINVAL);
        std::uint64_t bits = 0;
        for (std::uint32_t i = 0; i < r.num_lines; ++i) {
            if (!(v->mask >> i & 1U)) continue;
            const std::uint32_t k = r.offsets[i];
            bool high = level(q->second.chip, k);
            if (q->second.chip == cablechip && k == cable[3]) high = (read() & 0x20) != 0;
            if (high) bits |= std::uint64_t{1} << i;
        }
        v->bits = bits;
        return 0;
    }

    struct heldby {
        std::string chip;   // its path
        std::size_t index;  // into requests
    };

    int nextfd = 3;
    std::set<int> fds, exclusive, claimed;
    std::map<int, std::string> chipfds;  // fd -> the path of its gpiochip
    std::map<int, heldby> reqfds;        // fd -> the request it holds
    std::map<std::string, std::map<std::uint32_t, bool>> levels;
    std::map<unsigned long, int> counts;
    int reads = 0;
    bool granted = false;
};

using lines = std::vector<std::string>;

// The message of the fault that f throws, or a text saying it threw none.
template <typename F>
std::string faultof(F&& f) {
    try {
        f();
    } catch (const bus::fault& e) {
        return e.what();
    }
    return "(no fault)";
}

}  // namespace test
