// The direct seam: the processor's port instructions on the parallel port's
// data and status registers (roads/common/parport.h).
// No system call per access; the port's own bus cycle is all it costs.

#include <cerrno>
#include <cstdint>

#include "roads/common/os.h"
#include "roads/common/parport.h"
#include "roads/common/road.h"
#include "roads/common/value.h"
#include "roads/direct/direct.h"

#if EEPIO_PORTIO
#include <sys/io.h>
#endif

namespace roads {

namespace {

constexpr std::uint16_t dataport = parbase;
constexpr std::uint16_t statusport = parstatus;

// What a user can do when the kernel refuses the ports.
std::string refusal(int err) {
    const std::string prefix = "direct port instructions: ";
    switch (err) {
    case EPERM:
        return prefix + bus::reason(err) +
               " (run as root, or with CAP_SYS_RAWIO; a locked-down kernel refuses even root: use ppdev)";
    case ENOSYS: return prefix + "this kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM: use ppdev)";
    default: return prefix + bus::reason(err);
    }
}

// The port instructions of the ticks: the processor's own, inline in the
// loop over a run, or those of a stand-in machine.
#if EEPIO_PORTIO
struct processor {
    explicit processor(os&) {}
    static void outb(std::uint8_t v, std::uint16_t addr) { ::outb(v, addr); }
    static std::uint8_t inb(std::uint16_t addr) { return ::inb(addr); }
};
#endif
struct standin {
    explicit standin(os& s) : sys(s) {}
    void outb(std::uint8_t v, std::uint16_t addr) { sys.outb(v, addr); }
    std::uint8_t inb(std::uint16_t addr) { return sys.inb(addr); }
    os& sys;
};

template <class instructions>
class direct final : public bus::seam {
public:
    explicit direct(os& s) : sys(s), io(s) {}
    // One outb, then one inb, per tick; no system call.
    // The instructions are a copy of the seam's, so that nothing of the seam
    // is loaded again after each of them.
    void carry(bus::tickrun& r) override {
        const std::size_t n = r.size();
        const std::uint8_t* lines = r.lines();
        std::uint8_t* status = r.status();
        instructions port = io;
        for (std::size_t i = 0; i < n; ++i) {
            port.outb(lines[i], dataport);
            status[i] = port.inb(statusport);
        }
    }
    std::string name() const override { return "port 0x378"; }
    std::int64_t clockns() const override { return sys.nowns(); }
    std::string dopin() const override { return "DB-25 pin " + std::to_string(db25do); }

private:
    os& sys;
    instructions io;
};

}  // namespace

void parsedirect(const value& v) {
    constexpr std::string_view accepted = "direct";
    if (v.word != "direct") refuse(v, accepted, "not direct port instructions");
    optionreader options(v, accepted, {});
    while (options.next()) {}  // none is known: the first is refused
    if (v.rest) refuse(v, accepted, "direct takes nothing after ':'");
}

std::unique_ptr<bus::seam> opendirect(os& sys) {
    if (!portio) throw bus::fault("direct port instructions: not available on this machine (x86 Linux only)");
    if (sys.ioperm(dataport, statusport - dataport + 1, 1) < 0) throw bus::fault(refusal(errno));
#if EEPIO_PORTIO
    if (sys.kernel()) return std::make_unique<direct<processor>>(sys);
#endif
    return std::make_unique<direct<standin>>(sys);
}

namespace {

opening readdirect(const value& v, const chip::geometry*) {
    parsedirect(v);
    return {{}, [](machine& m, const note&) { return opendirect(m); }};
}
std::unique_ptr<bus::seam> findport(machine& m) { return opendirect(m); }

}  // namespace

extern const road directroad;
const road directroad{.word = "direct", .wordalone = true, .hint = "direct", .parse = readdirect, .find = findport};

}  // namespace roads
