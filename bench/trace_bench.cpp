// What the waveform trace costs per tick. With EEPIO_TRACE unset the front
// end puts no wrapper on the seam at all, so tracing off is the bare seam:
// TraceOff is that floor, TraceOn the same ticks through the trace, into
// /dev/null (the formatting alone) and into a file (with the page cache).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "bus/seam.h"
#include "chip/chip.h"
#include "roads/trace/trace.h"

namespace {

// Nothing behind the seam; DO reads high, as with nothing connected.
class nothing final : public bus::tickseam {
public:
    void out(std::uint8_t w) override { benchmark::DoNotOptimize(w); }
    std::uint8_t in() override { return 0x78; }
};

constexpr int readticks = 252;  // one getword

void getwords(benchmark::State& state, bus::seam& seam) {
    std::uint8_t hb = 0, lb = 0;
    unsigned pos = 0;
    for (auto _ : state) {
        chip::getword(seam, static_cast<std::int16_t>(pos++ & 0xFFU), hb, lb);
        benchmark::DoNotOptimize(lb);
    }
    state.SetItemsProcessed(state.iterations() * readticks);
}

void TraceOff(benchmark::State& state) {
    nothing seam;
    getwords(state, seam);
}
BENCHMARK(TraceOff);

void TraceOnDevNull(benchmark::State& state) {
    auto seam = roads::trace(std::make_unique<nothing>(), "/dev/null");
    getwords(state, *seam);
    seam->finish();
}
BENCHMARK(TraceOnDevNull);

// About 1 kB of dump per getword (4 bytes a tick): the iterations are fixed
// so that the file stays near 20 MB.
void TraceOnFile(benchmark::State& state) {
    std::string path = "/tmp/eepio-bench-trace-" + std::to_string(getpid()) + ".vcd";
    {
        auto seam = roads::trace(std::make_unique<nothing>(), path.c_str());
        getwords(state, *seam);
        seam->finish();
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        state.counters["dump_bytes_per_tick"] =
            static_cast<double>(std::ftell(f)) / static_cast<double>(state.iterations() * readticks);
        std::fclose(f);
    }
    std::remove(path.c_str());
}
BENCHMARK(TraceOnFile)->Iterations(20000);

}  // namespace
