#include "app/open.h"

#include <string>
#include <string_view>
#include <vector>

#include "port/open.h"
#include "sim/eeprom.h"

namespace app {
namespace {

// EEPIO_PORT unset or empty, in this order: the ppdev device of the port at
// 0x378, then direct port instructions. When none opens, one line for each.
std::unique_ptr<port::seam> search(port::os& sys) {
    using finder = std::unique_ptr<port::seam> (*)(port::os&);
    const finder found[] = {port::findppdev, port::opendirect};
    std::string all;
    for (finder find : found) {
        try {
            return find(sys);
        } catch (const port::fault& f) {
            all += (all.empty() ? "" : "\n") + std::string(f.what());
        }
    }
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
    if (v.empty()) return search(sys);
    if (simulated(v)) return sim::open(v);
    if (v == "direct") return port::opendirect(sys);
    if (v.find('/') != std::string_view::npos) return port::openppdev(std::string(v), sys);
    throw port::fault("EEPIO_PORT=" + std::string(v) +
                      ": not a road (use sim:PATH, direct, or a ppdev device such as /dev/parport0)");
}

std::unique_ptr<port::seam> openseam(const char* value) {
    return openseam(value, port::realos());
}

}  // namespace app
