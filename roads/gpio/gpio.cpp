// The GPIO seam: four lines of a gpiochip through /dev/gpiochipN and the
// kernel's uAPI v2.
//
// All four lines are taken in one request for the whole command, so that no
// other program can take one of them halfway, and CS, SK and DI change in
// one call, together, as on the parallel port's data register. DO is asked
// for with the pull-up, so that a released DO reads 1 as on the port's
// status input: the checks for a missing chip and for the chip's address
// width read exactly that. What a line does once the request is released is
// the driver's choice, so CS and SK are driven low first.

#include "roads/gpio/gpio.h"

#include <fcntl.h>
#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bus/wire.h"
#include "roads/common/calls.h"
#include "roads/common/pins.h"
#include "roads/common/road.h"

namespace roads {

using bus::cs;
using bus::di;
using bus::dout;
using bus::pin;
using bus::sk;
namespace {

constexpr std::string_view accepted = "gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:/dev/gpiochipN]";

// The lines in the order of the request: bit i of a set or a get is the line
// of offsets[i]. CS, SK and DI then hold the data register's own bits, so a
// tick's byte is the bits of its set as it stands.
constexpr std::array<pin, 4> roles = {cs, sk, di, dout};
// Their options, in the same order.
constexpr const std::array<option, 4>& known = pinoptions;
static_assert(cs.mask == 1U << 0 && sk.mask == 1U << 1 && di.mask == 1U << 2);
constexpr std::uint64_t outputs = cs.mask | sk.mask | di.mask;
constexpr std::uint64_t input = 1U << 3;  // DO
// Driven low before the lines are released: the chip deselected, and the
// clock at rest.
constexpr std::uint64_t parked = cs.mask | sk.mask;

// A Raspberry Pi's SPI0 header pins for CS, SK, DI and DO (CE0, SCLK, MOSI
// and MISO: BCM 8, 11, 10 and 9), by their names in the upstream device
// trees and in newer ones.
constexpr std::array<std::array<std::string_view, 2>, 4> spi0 = {{
    {"SPI_CE0_N", "GPIO8"},
    {"SPI_SCLK", "GPIO11"},
    {"SPI_MOSI", "GPIO10"},
    {"SPI_MISO", "GPIO9"},
}};

constexpr char consumer[] = "eepio";
static_assert(sizeof consumer <= GPIO_MAX_NAME_SIZE);
const std::string devdir = "/dev";

// The kernel's own "not supported" (ENOTSUPP), which gpiolib means to keep
// to itself but a driver can let through.
constexpr int kernelnotsupp = 524;

// The line offset (or gpiochip number) that the decimal digits s spell;
// nothing for anything else, or for digits too many for one.
std::optional<std::uint32_t> number(std::string_view s) { return decimal(s, 0, UINT32_MAX); }

std::string join(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& s : items) all += (all.empty() ? "" : ", ") + s;
    return all;
}

std::string withadvice(const std::string& line, const std::string& advice) {
    return advice.empty() ? line : line + " (" + advice + ")";
}

// The gpiochips in /dev, in the order of their numbers.
std::vector<std::string> gpiochips(os& sys) {
    std::vector<std::pair<std::uint32_t, std::string>> found;
    for (const std::string& name : sys.entries(devdir)) {
        if (!name.starts_with("gpiochip")) continue;
        if (auto n = number(std::string_view(name).substr(8))) found.emplace_back(*n, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto& [n, name] : found) paths.push_back(devdir + "/" + name);
    return paths;
}

// What a user can do about a gpiochip that will not open.
std::string openadvice(os& sys, const std::string& path, int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return groupadvice(sys, path, "only its owner may open it: give it a group with a udev rule, or run as root");
    case ENOENT:
    case ENXIO:
    case ENODEV: {
        const auto chips = gpiochips(sys);
        if (chips.empty()) return "no gpiochip in " + devdir + ": is the board's GPIO driver loaded?";
        return "the gpiochips here: " + join(chips);
    }
    default: return "";
    }
}

struct lineinfo {
    std::string name;      // from the device tree or the driver; may be empty
    std::string consumer;  // who holds it, when used
    bool used;
};

// A gpiochip as it was looked at: what it is and its lines, with its
// device open; or what kept it from being looked at.
class chipview {
public:
    chipview(os& s, std::string at) : sys(&s), path(std::move(at)) {}
    chipview(chipview&& o) noexcept
        : sys(o.sys),
          path(std::move(o.path)),
          kernel(std::move(o.kernel)),
          label(std::move(o.label)),
          lines(std::move(o.lines)),
          problem(std::move(o.problem)),
          advice(std::move(o.advice)),
          fd(std::exchange(o.fd, -1)) {}
    chipview& operator=(chipview&& o) noexcept {
        std::swap(sys, o.sys);
        std::swap(path, o.path);
        std::swap(kernel, o.kernel);
        std::swap(label, o.label);
        std::swap(lines, o.lines);
        std::swap(problem, o.problem);
        std::swap(advice, o.advice);
        std::swap(fd, o.fd);
        return *this;
    }
    chipview(const chipview&) = delete;
    chipview& operator=(const chipview&) = delete;
    ~chipview() {
        if (fd >= 0) sys->close(fd);
    }

    os* sys;
    std::string path;
    std::string kernel;  // the kernel's name of the chip, gpiochipN
    std::string label;   // its driver's, e.g. pinctrl-bcm2711
    std::vector<lineinfo> lines;
    std::string problem;  // empty: looked at; else e.g. "cannot open: permission denied"
    std::string advice;   // what to do about the problem
    int fd = -1;

    // The line a refusal shows: "PATH: PROBLEM (ADVICE)".
    std::string refusal() const { return withadvice(path + ": " + problem, advice); }
};

std::string text(const char* field) { return std::string(field, strnlen(field, GPIO_MAX_NAME_SIZE)); }

// Opens the gpiochip at path and reads its information and every line's.
chipview lookat(os& sys, const std::string& path) {
    chipview c(sys, path);
    c.fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (c.fd < 0) {
        const int err = errno;
        c.problem = "cannot open: " + bus::reason(err);
        c.advice = openadvice(sys, path, err);
        return c;
    }
    gpiochip_info info{};
    if (sys.ioctl(c.fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        const int err = errno;
        c.problem = "cannot read the gpiochip's information: " + bus::reason(err);
        if (err == ENOTTY) c.advice = "not a gpiochip";
        return c;
    }
    c.kernel = text(info.name);
    c.label = text(info.label);
    for (std::uint32_t k = 0; k < info.lines; ++k) {
        gpio_v2_line_info li{};
        li.offset = k;
        if (sys.ioctl(c.fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) < 0) {
            const int err = errno;
            c.problem = "cannot read the information of line " + std::to_string(k) + ": " + bus::reason(err);
            // A kernel before 5.10 has no uAPI v2 and turns its calls away.
            if (err == EINVAL || err == ENOTTY) c.advice = "the GPIO uAPI v2 needs Linux 5.10 or later";
            c.lines.clear();
            return c;
        }
        c.lines.push_back({text(li.name), text(li.consumer), (li.flags & GPIO_V2_LINE_FLAG_USED) != 0});
    }
    return c;
}

std::string linecount(const chipview& c) {
    const std::size_t n = c.lines.size();
    if (n == 0) return "the chip has no lines";
    return "the chip has " + std::to_string(n) + (n == 1 ? " line, 0" : " lines, 0 to " + std::to_string(n - 1));
}

std::string linenames(const chipview& c) {
    std::vector<std::string> names;
    for (const lineinfo& l : c.lines) {
        if (!l.name.empty()) names.push_back(l.name);
    }
    if (c.lines.empty()) return "the chip has no lines";
    if (names.empty()) return linecount(c) + ", none of them named: give an offset";
    return "its lines: " + join(names);
}

// What the user asked for on the line of role r: "line 17", "GPIO17", or
// the two names of its SPI0 pin.
std::string wanteddesc(const gpiochoice& w, std::size_t r) {
    const std::string& l = w.lines[r];
    if (l.empty()) return std::string(spi0[r][0]) + " or " + std::string(spi0[r][1]);
    return number(l) ? "line " + l : l;
}

// "CS, SK, DI and DO (SPI_CE0_N or GPIO8, ...)".
std::string wantedlines(const gpiochoice& w) {
    std::vector<std::string> each;
    for (std::size_t r = 0; r < roles.size(); ++r) each.push_back(wanteddesc(w, r));
    return "the lines for CS, SK, DI and DO (" + join(each) + ")";
}

// The value that names chip path with the lines of w.
std::string spelled(const gpiochoice& w, const std::string& path) {
    std::string v = "gpio";
    for (std::size_t r = 0; r < roles.size(); ++r) {
        if (!w.lines[r].empty()) v += "," + std::string(known[r].name) + "=" + w.lines[r];
    }
    return v + ":" + path;
}

// Finds the four lines of w on c; returns why they are not all there, or
// nothing when they are, their offsets in at.
std::string findlines(const chipview& c, const gpiochoice& w, std::array<std::uint32_t, 4>& at) {
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const std::string& want = w.lines[r];
        const std::string role = roles[r].name;
        if (const auto k = number(want)) {
            if (*k >= c.lines.size()) return "no line " + want + " for " + role + " (" + linecount(c) + ")";
            at[r] = *k;
            continue;
        }
        std::vector<std::string_view> names{want};
        if (want.empty()) names.assign(spi0[r].begin(), spi0[r].end());
        std::vector<std::uint32_t> hits;
        std::string_view name;
        for (std::string_view n : names) {
            for (std::uint32_t k = 0; k < c.lines.size(); ++k) {
                if (c.lines[k].name == n) hits.push_back(k);
            }
            name = n;
            if (!hits.empty()) break;
        }
        if (hits.empty()) return "no line named " + wanteddesc(w, r) + " for " + role + " (" + linenames(c) + ")";
        if (hits.size() > 1) {
            std::vector<std::string> ks;
            for (std::uint32_t k : hits) ks.push_back(std::to_string(k));
            return "lines " + join(ks) + " are all named " + std::string(name) + ": give " +
                   std::string(known[r].name) + " the offset of the one for " + role;
        }
        at[r] = hits.front();
    }
    return "";
}

// The one gpiochip in /dev that has all four lines of w, their offsets in
// at. Throws the refusal that lists what was found when none has them or
// more than one has.
chipview discover(os& sys, const gpiochoice& w, std::array<std::uint32_t, 4>& at) {
    const std::vector<std::string> paths = gpiochips(sys);
    if (paths.empty())
        throw bus::fault("no gpiochip in " + devdir +
                         " (is the board's GPIO driver loaded? name a chip elsewhere with EEPIO_PORT=gpio:PATH)");
    std::vector<chipview> seen;
    for (const std::string& path : paths) {
        chipview c = lookat(sys, path);
        // The same chip under a second name (a link kept for old programs)
        // counts once, under its own name.
        auto same = std::find_if(seen.begin(), seen.end(), [&](const chipview& s) {
            return c.problem.empty() && s.problem.empty() && s.kernel == c.kernel;
        });
        if (same == seen.end()) seen.push_back(std::move(c));
        else if (c.path == devdir + "/" + c.kernel) *same = std::move(c);
    }
    std::vector<std::size_t> fits;
    std::vector<std::array<std::uint32_t, 4>> fitat;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const chipview& c = seen[i];
        if (!c.problem.empty()) {
            found.push_back(c.path + " (" + c.problem + (c.advice.empty() ? "" : "; " + c.advice) + ")");
            continue;
        }
        const std::size_t n = c.lines.size();
        found.push_back(c.path + " (" + (c.label.empty() ? "" : c.label + ", ") + std::to_string(n) +
                        (n == 1 ? " line)" : " lines)"));
        std::array<std::uint32_t, 4> a{};
        if (findlines(c, w, a).empty()) {
            fits.push_back(i);
            fitat.push_back(a);
        }
    }
    if (fits.size() == 1) {
        at = fitat.front();
        return std::move(seen[fits.front()]);
    }
    if (fits.empty())
        throw bus::fault(
            "no gpiochip in " + devdir + " has " + wantedlines(w) + ": found " + join(found) +
            "; name the chip and its lines: EEPIO_PORT=gpio,cs=LINE,sk=LINE,di=LINE,do=LINE:/dev/gpiochipN");
    std::vector<std::string> where;
    for (std::size_t i : fits) {
        const chipview& c = seen[i];
        where.push_back(c.label.empty() ? c.path : c.path + " (" + c.label + ")");
    }
    throw bus::fault(wantedlines(w) + " are on more than one gpiochip: " + join(where) +
                     "; name one, e.g. EEPIO_PORT=" + spelled(w, seen[fits.front()].path));
}

// "line 8 (SPI_CE0_N)".
std::string linename(const chipview& c, std::uint32_t k) {
    const std::string& n = c.lines[k].name;
    return "line " + std::to_string(k) + (n.empty() ? "" : " (" + n + ")");
}

// Refuses lines of w that are taken twice or held by another consumer.
void checklines(const chipview& c, const std::array<std::uint32_t, 4>& at) {
    for (std::size_t i = 0; i < at.size(); ++i) {
        for (std::size_t j = i + 1; j < at.size(); ++j) {
            if (at[i] == at[j])
                throw bus::fault(c.path + ": " + roles[i].name + " and " + roles[j].name + " are both " +
                                 linename(c, at[i]) + " (give each its own line)");
        }
    }
    for (std::size_t r = 0; r < at.size(); ++r) {
        const lineinfo& l = c.lines[at[r]];
        if (!l.used) continue;
        const std::string what = c.path + ": " + linename(c, at[r]) + " for " + roles[r].name;
        const std::string other =
            "wire the chip to another line and name it with " + std::string(known[r].name) + "=LINE";
        // The kernel's SPI driver holds its chip selects as "spi0 CS0", ...
        if (l.consumer.starts_with("spi"))
            throw bus::fault(what + " is held by \"" + l.consumer +
                             "\", the kernel's SPI driver (turn SPI off in the boot configuration, e.g. dtparam=spi=off"
                             " in config.txt, and reboot; or " +
                             other + ")");
        if (l.consumer == consumer) throw bus::fault(what + " is in use by another eepio command (wait for it to end)");
        if (l.consumer.empty()) throw bus::fault(what + " is in use by the kernel (free it, or " + other + ")");
        throw bus::fault(what + " is in use by \"" + l.consumer + "\" (free it, or " + other + ")");
    }
}

template <class calls>
class gpioseam final : public bus::seam {
public:
    gpioseam(os& s, std::string at, int f, std::string dl)
        : sys(s), io(s), path(std::move(at)), doline(std::move(dl)), fd(f) {}

    ~gpioseam() override {
        if (fd < 0) return;
        if (!broken.failed()) park();
        sys.close(fd);
    }

    // Exactly one set (CS, SK and DI) and one get (DO) per tick, in that
    // order.
    void carry(bus::tickrun& r) override {
        broken.check();
        const std::size_t n = r.size();
        const std::uint8_t* lines = r.lines();
        std::uint8_t* status = r.status();
        for (std::size_t i = 0; i < n; ++i) {
            gpio_v2_line_values set{lines[i] & outputs, outputs};
            if (io.ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &set) < 0) {
                r.written = r.read = i;
                broken.fail(path, "cannot set CS, SK and DI");
            }
            gpio_v2_line_values get{0, input};
            if (io.ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &get) < 0) {
                r.written = i + 1;
                r.read = i;
                broken.fail(path, "cannot read DO");
            }
            status[i] = (get.bits & input) ? dout.mask : 0;
        }
    }

    std::string name() const override { return path; }
    std::int64_t clockns() const override { return sys.nowns(); }
    std::string dopin() const override { return doline; }

    // Also after a failed access, when nothing more is sent: the lines are
    // released, and the failure that ended the seam is thrown again.
    void finish() override {
        int parkerr = 0;
        int closed = 0;
        if (fd >= 0) {
            if (!broken.failed() && park() < 0) parkerr = errno;
            if (sys.close(std::exchange(fd, -1)) < 0) closed = errno;
        }
        broken.check();
        if (parkerr) throw bus::fault(path + ": cannot drive CS and SK low: " + bus::reason(parkerr));
        if (closed) throw bus::fault(path + ": cannot release the lines: " + bus::reason(closed));
    }

private:
    // CS and SK low, DI as it is: the chip stays deselected whatever the
    // driver does with the lines once they are released.
    int park() {
        gpio_v2_line_values v{0, parked};
        return sys.ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
    }

    os& sys;
    calls io;
    std::string path;
    std::string doline;  // DO's line as the hints name it
    int fd;              // the request's, which holds the four lines
    bus::keptfault broken;  // a failed access ends the seam: nothing more is sent to the chip
};

}  // namespace

gpiochoice parsegpio(const value& v) {
    if (v.word != "gpio") refuse(v, accepted, "not the gpio road");
    gpiochoice w;
    if (v.rest) {
        if (v.rest->empty()) refuse(v, accepted, "no gpiochip path after ':'");
        w.chip = *v.rest;
    }
    optionreader r(v, accepted, known);
    while (r.next()) {
        const std::string key(known[r.which()].name);
        if (r.arg().empty()) r.refuse("no line after " + key + "=");
        // Digits are an offset, and must be one.
        if (std::all_of(r.arg().begin(), r.arg().end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            !number(r.arg()))
            r.refuse(key + "=" + std::string(r.arg()) + " is no line offset");
        w.lines[r.which()] = r.arg();
    }
    refuseclash(
        v, accepted, [&](std::size_t i, std::size_t j) { return !w.lines[i].empty() && w.lines[i] == w.lines[j]; },
        [](std::size_t, std::size_t) { return " name the same line"; });
    return w;
}

std::unique_ptr<bus::seam> opengpio(const gpiochoice& w, const nopullup& onnopullup, os& sys) {
    std::array<std::uint32_t, 4> at{};
    chipview c = [&] {
        if (w.chip.empty()) return discover(sys, w, at);
        chipview named = lookat(sys, w.chip);
        if (!named.problem.empty()) throw bus::fault(named.refusal());
        if (std::string why = findlines(named, w, at); !why.empty()) throw bus::fault(w.chip + ": " + why);
        return named;
    }();
    checklines(c, at);

    gpio_v2_line_request req{};
    for (std::size_t r = 0; r < at.size(); ++r) req.offsets[r] = at[r];
    std::memcpy(req.consumer, consumer, sizeof consumer);
    req.num_lines = static_cast<std::uint32_t>(at.size());
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 2;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    req.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    req.config.attrs[0].mask = input;
    // CS, SK and DI start low: the chip deselected from the first moment.
    req.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[1].attr.values = 0;
    req.config.attrs[1].mask = outputs;
    int nobias = 0;  // the errno of a pull-up refused
    if (sys.ioctl(c.fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
        const int err = errno;
        // gpiolib itself passes over a driver that has no bias at all; one
        // that refuses it outright gets the lines without it, and the board
        // must pull DO up.
        bool taken = false;
        if (err == EINVAL || err == EOPNOTSUPP || err == kernelnotsupp) {
            req.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT;
            taken = sys.ioctl(c.fd, GPIO_V2_GET_LINE_IOCTL, &req) == 0;
        }
        if (!taken)
            throw bus::fault(withadvice(c.path + ": cannot request the lines: " + bus::reason(err),
                                        err == EBUSY ? "another program took one of them just now" : ""));
        nobias = err;
    }
    // A Pi's SPI0 MISO, taken by default, is pin 21 of the 40-pin header.
    const std::string doline = "DO's " + linename(c, at[3]) + (w.lines[3].empty() ? ", header pin 21" : "");
    std::unique_ptr<bus::seam> s;
    if (sys.kernel()) s = std::make_unique<gpioseam<kernelcalls>>(sys, c.path, req.fd, doline);
    else s = std::make_unique<gpioseam<standincalls>>(sys, c.path, req.fd, doline);
    // Told once the lines are held by the seam, which releases them
    // whatever the caller does with the news.
    if (nobias && onnopullup) onnopullup(c.path, linename(c, at[3]), bus::reason(nobias));
    return s;
}

namespace {

// A gpiochip that turns the pull-up on DO away still gives the lines, and
// the user is told what the board must then do.
opening readgpio(const value& v, const chip::geometry*) {
    return {{}, [w = parsegpio(v)](machine& m, const note& tell) {
                auto warn = [&tell](const std::string& chip, const std::string& line, const std::string& why) {
                    tell("warning: " + chip + " refused the pull-up on DO, " + line + ": " + why +
                         "; without a pull-up on the board DO floats wherever the chip releases it");
                };
                return opengpio(w, warn, m);
            }};
}

}  // namespace

extern const road gpioroad;
const road gpioroad{.word = "gpio", .wordalone = true, .hint = "gpio", .parse = readgpio};

}  // namespace roads
