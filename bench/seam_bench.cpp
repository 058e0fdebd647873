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
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bare.h"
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
    // Called as a port instruction is made, never inlined into the loop.
    [[gnu::noinline]] void outb(std::uint8_t value, std::uint16_t) override { benchmark::DoNotOptimize(value); }
    [[gnu::noinline]] std::uint8_t inb(std::uint16_t) override { return 0x78; }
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

// A seam that keeps the bytes of the runs it is given.
class recording final : public bus::seam {
public:
    void carry(bus::tickrun& r) override {
        bytes.insert(bytes.end(), r.lines(), r.lines() + r.size());
        std::fill(r.status(), r.status() + r.size(), 0x78);
    }
    std::vector<std::uint8_t> bytes;
};

// The smallest loop that makes the ticks of a read: one outb and one inb a
// tick, the bytes from a table of a whole READ, through the same stand-in
// of the port instructions as DirectSeamTicksOnIdleOs. The direct road is
// held to this: the program's own work per tick (the queue, the run, the
// samples, the seam's call) is what DirectSeamTicksOnIdleOs costs beyond it.
void BareLoopTicksOnIdleOs(benchmark::State& state) {
    idleos sys;
    recording table;
    std::uint8_t hb = 0, lb = 0;
    chip::getword(table, 5, hb, lb);
    std::vector<std::uint8_t> status(table.bytes.size());
    for (auto _ : state) {
        bench::bareloop(sys, table.bytes.data(), status.data(), table.bytes.size());
        benchmark::DoNotOptimize(status.data());
    }
    state.SetItemsProcessed(state.iterations() * 252);  // ticks
}
BENCHMARK(BareLoopTicksOnIdleOs);

// The direct road held to the bare loop in one benchmark: each iteration
// times 16 reads through the road and the same ticks 16 times through the
// bare loop, on the same stand-in, the one first in one iteration and the
// other in the next, so that the load of a shared machine and whatever the
// first batch leaves to the second fall on both alike. The counter ratio is
// the road's time over the loop's, of the fastest batch of each (what a
// batch costs when nothing else runs); sumratio that of their whole times.
void DirectAgainstBareLoop(benchmark::State& state) {
    idleos sys;
    auto seam = roads::opendirect(sys);
    recording table;
    std::uint8_t hb = 0, lb = 0;
    chip::getword(table, 5, hb, lb);
    std::vector<std::uint8_t> status(table.bytes.size());
    using clock = std::chrono::steady_clock;
    constexpr int batch = 16;
    int pos = 0;
    auto road = [&] {
        const auto t0 = clock::now();
        for (int k = 0; k < batch; ++k) {
            chip::getword(*seam, static_cast<std::int16_t>(pos++ & 0xFF), hb, lb);
            benchmark::DoNotOptimize(hb);
            benchmark::DoNotOptimize(lb);
        }
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    auto bare = [&] {
        const auto t0 = clock::now();
        for (int k = 0; k < batch; ++k) {
            bench::bareloop(sys, table.bytes.data(), status.data(), table.bytes.size());
            benchmark::DoNotOptimize(status.data());
        }
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    double roads = 0, bares = 0, bestroad = 1e30, bestbare = 1e30;
    bool roadfirst = true;
    for (auto _ : state) {
        double r = 0, b = 0;
        if (roadfirst) {
            r = road();
            b = bare();
        } else {
            b = bare();
            r = road();
        }
        roadfirst = !roadfirst;
        roads += r;
        bares += b;
        bestroad = std::min(bestroad, r);
        bestbare = std::min(bestbare, b);
    }
    state.counters["ratio"] = bestroad / bestbare;
    state.counters["sumratio"] = roads / bares;
    state.SetItemsProcessed(state.iterations() * batch * 2 * 252);  // ticks
}
BENCHMARK(DirectAgainstBareLoop);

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
