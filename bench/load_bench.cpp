// Ticks through the simulated chip, and a whole load of the chip on it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include "chip/chip.h"
#include "roads/sim/sim.h"
#include "sim/eeprom.h"
#include "tests/support/whole.h"
#include "whole/load.h"

namespace {

// A file in /tmp for the simulated chip's cells, removed afterwards.
struct scratch {
    std::string path;
    explicit scratch(const char* name)
        : path(std::string("/tmp/eepio-bench-") + name + "-" + std::to_string(getpid())) {}
    ~scratch() { std::remove(path.c_str()); }
};

void SimRead(benchmark::State& state) {
    scratch cells("cells");
    auto seam = roads::simulated::open(roads::simulated::parse(roads::split("sim:" + cells.path)));
    std::uint8_t hb = 0, lb = 0;
    int pos = 0;
    for (auto _ : state) {
        chip::getword(*seam, static_cast<std::int16_t>(pos++ & 0xFF), hb, lb);
        benchmark::DoNotOptimize(hb);
        benchmark::DoNotOptimize(lb);
    }
    state.SetItemsProcessed(state.iterations() * 252);  // ticks
}
BENCHMARK(SimRead);

// The simulated chip's file seam, counting the ticks that pass through it.
struct counted : bus::seam {
    std::unique_ptr<bus::seam> inner;
    std::int64_t ticks = 0;
    explicit counted(std::unique_ptr<bus::seam> s) : inner(std::move(s)) {}
    void carry(bus::tickrun& r) override {
        ticks += static_cast<std::int64_t>(r.size());
        inner->carry(r);
    }
};

// A whole load with the simulated chip's default busy time: about 8.6
// million ticks on a 93C66, four times as many on a 93C86. The time per
// tick should not depend on the chip.
void SimLoad(benchmark::State& state, const char* name) {
    const chip::geometry& g = *chip::find(name);
    scratch cells("cells"), file("image");
    {
        std::ofstream f(file.path, std::ios::binary);
        for (int i = 0; i < g.bytes(); ++i) f.put(static_cast<char>(i * 7));
    }
    counted seam(roads::simulated::open(
        roads::simulated::parse(roads::split("sim,chip=" + std::string(name) + ":" + cells.path))));
    for (auto _ : state) test::loadfrom(seam, file.path.c_str(), g);
    state.counters["ticks"] = static_cast<double>(seam.ticks) / static_cast<double>(state.iterations());
    state.counters["per_tick"] =
        benchmark::Counter(static_cast<double>(seam.ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(SimLoad, 93c66, "93c66")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SimLoad, 93c86, "93c86")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
