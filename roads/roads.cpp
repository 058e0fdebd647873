/*
 * Turns the text of EEPIO_PORT into an opening, a function run later on a machine to get the seam.
 * openingof only picks a road and lets it parse; devices are first reached when the opening runs,
 * through search when no value was given. itself supplies the machine that passes system calls on
 * to the real os.
 */
#include "roads/roads.h"

#include <string>
#include <string_view>

#include "roads/ch341a/ch341a.h"
#include "roads/ftdi/ftdi.h"
#include "roads/serial/serial.h"

namespace roads {
namespace {

// EEPIO_PORT unset or empty: each road that may be taken unnamed, in order
// (nothing is said of one that finds nothing to take). When none opens, one
// line for each tried.
std::unique_ptr<bus::seam> search(machine& m) {
    std::string lines;
    for (const road* r : all()) {
        if (!r->find) continue;
        try {
            // A null seam moves on without a word, while a fault is kept as a line and the next
            // road still gets its turn.
            if (auto seam = r->find(m)) return seam;
        } catch (const bus::fault& f) {
            lines += (lines.empty() ? "" : "\n") + std::string(f.what());
        }
    }
    throw bus::fault(lines);
}

class machineitself final : public machine {
public:
    // True makes openppdev build its seam on kernelcalls instead of standincalls.
    bool kernel() const override { return true; }
    int open(const char* path, int flags) override { return sys.open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override { return sys.ioctl(fd, request, arg); }
    int close(int fd) override { return sys.close(fd); }
    int ioperm(unsigned long from, unsigned long num, int on) override { return sys.ioperm(from, num, on); }
    std::optional<std::string> readtext(const std::string& path) override { return sys.readtext(path); }
    std::vector<std::string> entries(const std::string& dir) override { return sys.entries(dir); }
    std::optional<std::string> group(const std::string& path) override { return sys.group(path); }
    void outb(std::uint8_t value, std::uint16_t addr) override { sys.outb(value, addr); }
    std::uint8_t inb(std::uint16_t addr) override { return sys.inb(addr); }

    usbcalls<ch341calls> ch341a() override {
        auto io = libusbch341a();
        // The flag is true exactly when the pointer is null.
        return {io, io == nullptr};
    }
    usbcalls<fticalls> ftdi() override {
        auto io = libftdicalls();
        return {io, io == nullptr};
    }
    serialcalls* serial() override { return &realserial(); }

private:
    os& sys = realos();
};

}  // namespace

opening openingof(const char* given, std::string_view as, const chip::geometry* named) {
    const std::string_view text = given ? given : "";
    if (text.empty()) return {{}, [](machine& m, const note&) { return search(m); }};
    const value v = split(text);
    const road* path = nullptr;
    for (const road* r : all()) {
        // With wordalone false, "sim" (3 of 3 characters) does not match and ends in the refusal
        // below, while "sim:/tmp/a" (3 of 10) does, before its '/' can make it a device path.
        if (r->word.empty()) path = r;
        else if (v.word == r->word && (r->wordalone || v.word.size() < text.size())) return r->parse(v, named);
    }
    if (path && text.find('/') != std::string_view::npos) return path->parse(v, named);
    std::string use;
    for (const road* r : all()) {
        if (!r->word.empty()) use += std::string(r->hint) + ", ";
    }
    throw bus::fault(std::string(as) + "=" + std::string(text) + ": not a road (use " + use + "or " +
                     (path ? std::string(path->hint) : std::string("a device path")) + ")");
}

machine& itself() {
    // Built at the first call and shared by every later one, so the reference stays good until the
    // program exits.
    static machineitself m;
    return m;
}

}  // namespace roads
