#include "app/open.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "port/arduino.h"
#include "port/ch341a.h"
#include "port/ftdi.h"
#include "port/gpio.h"
#include "port/open.h"
#include "port/value.h"
#include "sim/eeprom.h"

namespace app {
namespace {

// The simulated chip. A second command on the same chip's file waits for
// the first, and says so once before it waits.
choice simulated(const port::value& v, const chip::geometry* named) {
    sim::options o = sim::parse(v, named);
    std::vector<filerole> files{{"the simulated chip's file", o.path}};
    if (!o.log.empty()) files.push_back({"the simulated chip's transcript", o.log});
    return {std::move(files), [o](port::os&) {
                return sim::open(o, [](const std::string& name) {
                    std::fprintf(stderr, "%s: the simulated chip is in use by another command; waiting for it\n",
                                 name.c_str());
                });
            }};
}

choice direct(const port::value& v, const chip::geometry*) {
    port::parsedirect(v);
    return {{}, [](port::os& sys) { return port::opendirect(sys); }};
}

// Four lines of a gpiochip. One that turns the pull-up on DO away still
// gives the lines, and the user is told what the board must then do.
choice gpio(const port::value& v, const chip::geometry*) {
    const port::gpiowanted w = port::parsegpio(v);
    return {{}, [w](port::os& sys) {
                return port::opengpio(
                    w,
                    [](const std::string& chip, const std::string& line, const std::string& reason) {
                        std::fprintf(stderr,
                                     "warning: %s refused the pull-up on DO, %s: %s; without a pull-up on the board"
                                     " DO floats wherever the chip releases it\n",
                                     chip.c_str(), line.c_str(), reason.c_str());
                    },
                    sys);
            }};
}

choice ch341a(const port::value& v, const chip::geometry*) {
    return {{}, [at = port::parsech341a(v)](port::os& sys) { return port::opench341a(at, sys); }};
}

choice arduino(const port::value& v, const chip::geometry*) {
    return {{}, [at = port::parsearduino(v)](port::os& sys) { return port::openarduino(at, sys); }};
}

choice ftdi(const port::value& v, const chip::geometry*) {
    return {{}, [c = port::parseftdi(v)](port::os& sys) { return port::openftdi(c, sys); }};
}

// The seams EEPIO_PORT names by a word, one entry each, in the order the
// refusal of a value that names none lists them.
struct entry {
    std::string_view word;
    bool alone;             // the word by itself is a whole value
    std::string_view hint;  // how the refusal shows it
    choice (*parse)(const port::value& v, const chip::geometry* named);  // refuses a malformed value
};
const entry seams[] = {
    {"sim", false, "sim:PATH", simulated},  // "sim" alone has no PATH
    {"direct", true, "direct", direct},
    {"gpio", true, "gpio", gpio},
    {"ch341a", true, "ch341a", ch341a},
    {"ftdi", true, "ftdi", ftdi},
    {"arduino", true, "arduino", arduino},
};

// EEPIO_PORT unset or empty, in this order: the ppdev device of the port at
// 0x378, then direct port instructions, then the only CH341A programmer
// (nothing is said of it when there is none). When none opens, one line for
// each tried. An FTDI board is never taken unnamed: it may be someone's
// serial console.
std::unique_ptr<port::seam> search(port::os& sys) {
    using finder = std::unique_ptr<port::seam> (*)(port::os&);
    const finder found[] = {port::findppdev, port::opendirect, port::findch341a};
    std::string all;
    for (finder find : found) {
        try {
            if (auto seam = find(sys)) return seam;
        } catch (const port::fault& f) {
            all += (all.empty() ? "" : "\n") + std::string(f.what());
        }
    }
    throw port::fault(all);
}

}  // namespace

choice choose(const char* value, std::string_view as, const chip::geometry* named) {
    const std::string_view text = value ? value : "";
    if (text.empty()) return {{}, search};
    const port::value v = port::split(text);
    for (const entry& e : seams) {
        if (v.word == e.word && (e.alone || v.word.size() < text.size())) return e.parse(v, named);
    }
    if (text.find('/') != std::string_view::npos)
        return {{}, [path = std::string(text)](port::os& sys) { return port::openppdev(path, sys); }};
    std::string use;
    for (const entry& e : seams) use += std::string(e.hint) + ", ";
    throw port::fault(std::string(as) + "=" + std::string(text) + ": not a road (use " + use +
                      "or a ppdev device such as /dev/parport0)");
}

std::unique_ptr<port::seam> openseam(const char* value, port::os& sys) { return choose(value).open(sys); }

std::unique_ptr<port::seam> openseam(const char* value) { return openseam(value, port::realos()); }

}  // namespace app
