// The far end of a QEMU guest's parallel port: the simulated chip, wired as
// on the cable, with its transcript.
//
// Loaded into qemu-system-x86_64 with LD_PRELOAD, with
//     -chardev parallel,id=pp,path=NODE -device isa-parallel,chardev=pp
// QEMU opens NODE and forwards the guest's port registers to it as ppdev
// ioctls. NODE is an empty file of the test's own, so that no device node
// (and no root) is needed: the ppdev ioctls on it are answered here, and
// every other call is passed on.
//
// EEPIO_STANDIN_NODE names NODE, EEPIO_STANDIN_DIR the folder for what the
// chip saw.
//
// QEMU forwards a data write only when its value differs from the last one,
// and every tick is one write and then one status read: a status read with
// no write since the last one stands for a repeated write, which is put back
// here, so that the chip counts every tick.
//
// The guest marks where each command starts and ends (tests/vm/marks.h). Each
// command gets a fresh chip (write latch off, ticks from 0, as when eepio
// runs on the simulated chip) holding the cells the last one left, so that
// the kernel's probing while it boots and the printer driver's traffic
// count for no command. At the end mark, N.before, N.after (512-byte
// chip images), N.log (the transcript) and N.wire go to the folder, N
// being the command's number from 1. The first data byte that eepio
// cannot have written (a bit above DI set) ends what the command is judged
// by: the cells and transcript are taken there, and every such byte is
// listed in N.wire with its tick.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/format.h"
#include "bus/wire.h"
#include "sim/eeprom.h"
#include "tests/vm/marks.h"

namespace {

// The other status lines read as those of a printer that is ready (nFault
// high, BUSY low), so that the printer driver sends a waiting job at once.
constexpr std::uint8_t readyprinter = 0x88;

// The lines eepio drives: CS, SK and DI.
constexpr std::uint8_t eepiolines = bus::cs.mask | bus::sk.mask | bus::di.mask;

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v & 0xFFU);
    return b;
}

void save(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// The chip's cells as a chip image.
std::string cells(const std::vector<std::uint16_t>& mem) {
    const std::vector<std::uint8_t> b = image::encode(chip::defaultchip, mem);
    return {b.begin(), b.end()};
}

sim::config logged() {
    sim::config c;
    c.logging = true;
    return c;
}

// The port's registers and the chip on its lines.
struct cable {
    std::string dir;
    std::unique_ptr<sim::eeprom> eeprom = std::make_unique<sim::eeprom>(logged());
    std::uint8_t data = 0xff;  // as QEMU last forwarded it; its reset value
    std::uint8_t control = 0x0c;
    bool reverse = false;  // data lines turned around
    bool wrote = false;    // a data write since the last status read

    // The command between two marks.
    int number = 0;
    bool recording = false;
    bool judged = false;  // cells and transcript taken
    long writes = 0, reads = 0, ticks = 0;
    std::string before, after, log, foreign;

    // The whole run.
    long allwrites = 0, allreads = 0;
    bool summed = false;

    void tick(std::uint8_t w) {
        eeprom->out(w);
        ++ticks;
    }

    void writedata(std::uint8_t w) {
        ++allwrites;
        if (recording) {
            ++writes;
            if (w & ~eepiolines) {
                judge();
                foreign += "tick " + std::to_string(ticks) + ": " + hex2(w) + "\n";
            }
        }
        data = w;
        wrote = true;
        tick(w);
    }

    std::uint8_t readstatus() {
        ++allreads;
        if (recording) ++reads;
        if (!wrote) tick(data);  // the write QEMU left out: the same value again
        wrote = false;
        return static_cast<std::uint8_t>(eeprom->in() | readyprinter);
    }

    void writecontrol(std::uint8_t c) {
        control = c;
        if (!reverse) return;
        if ((c & mark::mask) == mark::begin) begin();
        if ((c & mark::mask) == mark::end) end();
    }

    void begin() {
        auto next = std::make_unique<sim::eeprom>(logged());
        next->mem = eeprom->mem;
        eeprom = std::move(next);
        ++number;
        recording = true;
        judged = false;
        writes = reads = ticks = 0;
        wrote = false;  // the first status read of the command is a tick of its own
        before = cells(eeprom->mem);
        foreign.clear();
    }

    void judge() {
        if (judged) return;
        judged = true;
        after = cells(eeprom->mem);
        log = eeprom->log();
    }

    void end() {
        if (!recording) return;
        judge();
        recording = false;
        const std::string base = dir + "/" + std::to_string(number);
        save(base + ".before", before);
        save(base + ".after", after);
        save(base + ".log", log);
        save(base + ".wire", "writes " + std::to_string(writes) + "\nreads " + std::to_string(reads) +
                                 "\nticks " + std::to_string(ticks) + "\nselected " +
                                 std::to_string(eeprom->selected()) + "\nenabled " +
                                 std::to_string(eeprom->enabled()) + "\n" + foreign);
    }

    // What the whole run saw, once, when QEMU lets go of the port.
    void sum() {
        if (summed || dir.empty()) return;
        summed = true;
        save(dir + "/run.wire", "writes " + std::to_string(allwrites) + "\nreads " + std::to_string(allreads) +
                                    "\ncommands " + std::to_string(number) + "\n");
    }

    int answer(unsigned long request, void* arg) {
        auto* reg = static_cast<unsigned char*>(arg);
        switch (request) {
        case PPCLAIM:
        case PPRELEASE: return 0;
        case PPWDATA: writedata(*reg); return 0;
        case PPRSTATUS: *reg = readstatus(); return 0;
        case PPRDATA: *reg = reverse ? 0xff : data; return 0;  // nothing drives the lines back
        case PPWCONTROL: writecontrol(*reg); return 0;
        case PPRCONTROL: *reg = control; return 0;
        case PPDATADIR: reverse = *static_cast<int*>(arg) != 0; return 0;
        default: errno = ENOTTY; return -1;
        }
    }
};

std::mutex lock;
cable* line = nullptr;
int portfd = -1;
const char* node = nullptr;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A descriptor just opened on path; the port's when path is the node.
int noted(const char* path, int fd) {
    if (!node) node = std::getenv("EEPIO_STANDIN_NODE");
    if (fd < 0 || !node || !path || std::strcmp(path, node) != 0) return fd;
    std::lock_guard<std::mutex> hold(lock);
    portfd = fd;
    if (!line) {
        line = new cable;
        if (const char* d = std::getenv("EEPIO_STANDIN_DIR")) line->dir = d;
    }
    return fd;
}

// open's mode argument, there only when the flags create a file.
#define MODEARG(flags, mode)                                                     \
    mode_t mode = 0;                                                             \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {                 \
        va_list ap;                                                              \
        va_start(ap, flags);                                                     \
        mode = va_arg(ap, mode_t);                                               \
        va_end(ap);                                                              \
    }

}  // namespace

extern "C" {

int open64(const char* path, int flags, ...) {
    MODEARG(flags, mode)
    return noted(path, next<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}

int open(const char* path, int flags, ...) {
    MODEARG(flags, mode)
    return noted(path, next<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
    MODEARG(flags, mode)
    return noted(path, next<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode));
}

int __open64_2(const char* path, int flags) {
    return noted(path, next<int (*)(const char*, int)>("__open64_2")(path, flags));
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd >= 0 && fd == portfd) {
        std::lock_guard<std::mutex> hold(lock);
        return line->answer(request, arg);
    }
    return next<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
}

int close(int fd) {
    if (fd >= 0 && fd == portfd) {
        std::lock_guard<std::mutex> hold(lock);
        line->sum();
        portfd = -1;
    }
    return next<int (*)(int)>("close")(fd);
}

}  // extern "C"

// QEMU may leave without closing the port: the run's sums are written anyway.
__attribute__((destructor)) static void leave() {
    std::lock_guard<std::mutex> hold(lock);
    if (line) line->sum();
}
