#include "app/open.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "port/gpio.h"
#include "port/port.h"
#include "port/open.h"
#include "sim/eeprom.h"

namespace app {
namespace {

const std::string procdir = "/proc/sys/dev/parport";

struct known {
    int number;           // N of parportN and /dev/parportN
    unsigned long base;   // I/O address of its data register
};

// The ports the kernel's parport driver has found, in the order of their
// numbers. base-addr holds the base and the ECP base in decimal
// ("888\t1912\n" for 0x378, "888\t0\n" on a port with no ECP); a port
// whose entry cannot be read is skipped.
std::vector<known> listports(port::os& sys) {
    std::vector<known> ports;
    for (const std::string& name : sys.names(procdir)) {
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
    std::sort(ports.begin(), ports.end(),
              [](const known& a, const known& b) { return a.number < b.number; });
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
    std::string line = "no parallel port at " + hex(port::parbase) + " in " + procdir;
    if (ports.empty()) return line + " (modprobe parport_pc ppdev?)";
    line += " (found";
    for (std::size_t i = 0; i < ports.size(); ++i)
        line += (i ? ", parport" : " parport") + std::to_string(ports[i].number) + " at " +
                hex(ports[i].base);
    return line + "; name a port to use it, e.g. EEPIO_PORT=" + device(ports[0].number) + ")";
}

// EEPIO_PORT unset or empty: the ppdev device of the port at 0x378, else
// direct port instructions. When neither works, one line per seam tried.
std::unique_ptr<port::seam> findseam(port::os& sys) {
    std::vector<std::string> tried;
    const auto ports = listports(sys);
    auto at = std::find_if(ports.begin(), ports.end(), [](const known& p) {
        return p.base == static_cast<unsigned long>(port::parbase);
    });
    if (at == ports.end()) {
        tried.push_back(noport(ports));
    } else {
        try {
            return port::openppdev(device(at->number), sys);
        } catch (const port::fault& f) {
            tried.emplace_back(f.what());
        }
    }
    try {
        return port::opendirect(sys);
    } catch (const port::fault& f) {
        tried.emplace_back(f.what());
    }
    std::string all;
    for (const std::string& line : tried) all += (all.empty() ? "" : "\n") + line;
    throw port::fault(all);
}

bool simulated(std::string_view v) { return v.size() > 3 && v.starts_with("sim") && (v[3] == ':' || v[3] == ','); }

}  // namespace

std::vector<named> seamfiles(const char* value) {
    const std::string_view v = value ? value : "";
    if (!simulated(v)) return {};
    sim::options o = sim::parse(v);
    std::vector<named> files{{"the simulated chip's file", o.path}};
    if (!o.log.empty()) files.push_back({"the simulated chip's transcript", o.log});
    return files;
}

std::unique_ptr<port::seam> openseam(const char* value, port::os& sys) {
    const std::string_view v = value ? value : "";
    if (v.empty()) return findseam(sys);
    if (simulated(v)) return sim::open(v);
    if (v == "direct") return port::opendirect(sys);
    if (port::isgpio(v)) {
        std::string warning;
        auto seam = port::opengpio(port::parsegpio(v), warning, sys);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        return seam;
    }
    if (v.find('/') != std::string_view::npos) return port::openppdev(std::string(v), sys);
    throw port::fault("EEPIO_PORT=" + std::string(v) +
                      ": not a road (use sim:PATH, direct, gpio, or a ppdev device such as /dev/parport0)");
}

std::unique_ptr<port::seam> openseam(const char* value) {
    return openseam(value, port::realos());
}

}  // namespace app
