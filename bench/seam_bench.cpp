// The program's own cost per tick on each real-port seam, with the machine
// stood in for by an os that does nothing: what remains is everything but
// the port itself (the chip's instruction, the tick, the seam's checks). A
// real port adds its bus cycle per access, about a microsecond, and ppdev
// two system calls per tick.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "bus/seam.h"
#include "chip/chip.h"
#include "roads/common/os.h"
#include "roads/direct/direct.h"
#include "roads/ppdev/ppdev.h"
#include "roads/roads.h"

namespace {

// A seam with nothing behind it: the floor under every seam.
class nullseam final : public bus::seam {
public:
    void carry(bus::tickrun& r) override {
        std::fill(r.status(), r.status() + r.size(), 0x78);
        benchmark::DoNotOptimize(r.lines());
    }
};

// A machine whose every call succeeds at once and does nothing.
class idleos final : public roads::os {
public:
    int open(const char*, int) override { return 3; }
    int ioctl(int, unsigned long, void* arg) override {
        benchmark::DoNotOptimize(arg);
        return 0;
    }
    int close(int) override { return 0; }
    int ioperm(unsigned long, unsigned long, int) override { return 0; }
    std::optional<std::string> readtext(const std::string&) override { return std::nullopt; }
    std::vector<std::string> entries(const std::string&) override { return {}; }
    std::optional<std::string> group(const std::string&) override { return std::nullopt; }
    void outb(std::uint8_t value, std::uint16_t) override { benchmark::DoNotOptimize(value); }
    std::uint8_t inb(std::uint16_t) override { return 0x78; }
};

// One getword (252 ticks) per iteration.
void readwords(benchmark::State& state, bus::seam& seam) {
    std::uint8_t hb = 0, lb = 0;
    int pos = 0;
    for (auto _ : state) {
        chip::getword(seam, static_cast<std::int16_t>(pos++ & 0xFF), hb, lb);
        benchmark::DoNotOptimize(hb);
        benchmark::DoNotOptimize(lb);
    }
    state.SetItemsProcessed(state.iterations() * 252);  // ticks
}

void NullSeamTicks(benchmark::State& state) {
    nullseam seam;
    readwords(state, seam);
}
BENCHMARK(NullSeamTicks);

void PpdevSeamTicksOnIdleOs(benchmark::State& state) {
    idleos sys;
    auto seam = roads::openppdev("/dev/parport0", sys);
    readwords(state, *seam);
}
BENCHMARK(PpdevSeamTicksOnIdleOs);

void DirectSeamTicksOnIdleOs(benchmark::State& state) {
    idleos sys;
    auto seam = roads::opendirect(sys);
    readwords(state, *seam);
}
BENCHMARK(DirectSeamTicksOnIdleOs);

// What one ppdev access costs the processor before the port is reached: a
// real ioctl round trip into the kernel, here on /dev/null, which turns
// PPWDATA away at once (ENOTTY). A tick through ppdev makes two.
void IoctlRoundTrip(benchmark::State& state) {
    roads::os& sys = roads::itself();
    int fd = sys.open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    unsigned char reg = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sys.ioctl(fd, PPWDATA, &reg));
    sys.close(fd);
}
BENCHMARK(IoctlRoundTrip);

}  // namespace
