// A program, a verify and a load of a 93C66 on the simulated chip with a
// programming cycle of 650 ticks (1.3 ms on a real port at 2 us a tick):
// the ticks each takes, and how they compare with the floor (the cycles,
// the WRITE instructions' own bit slots and two whole reads), with a load
// of the same image and with one save.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "chip/chip.h"
#include "roads/sim/sim.h"
#include "sim/eeprom.h"
#include "tests/support/whole.h"
#include "whole/load.h"
#include "whole/program.h"
#include "whole/read.h"

namespace {

constexpr int busy = 650;
const chip::geometry& g = chip::defaultchip;

// A file in /tmp for a simulated chip's cells, removed afterwards; each
// chip alive at once needs its own name (a chip's file is held locked).
struct scratch {
    std::string path;
    explicit scratch(const char* name)
        : path(std::string("/tmp/eepio-bench-") + name + "-" + std::to_string(getpid())) {}
    ~scratch() { std::remove(path.c_str()); }
};

// The simulated chip's seam, counting the ticks that pass through it.
struct counted : bus::seam {
    std::unique_ptr<bus::seam> inner;
    std::int64_t ticks = 0;
    explicit counted(const std::string& cells)
        : inner(roads::simulated::open(
              roads::simulated::parse(roads::split("sim,busy=" + std::to_string(busy) + ":" + cells)))) {}
    void carry(bus::tickrun& r) override {
        ticks += static_cast<std::int64_t>(r.size());
        inner->carry(r);
    }
};

// Two images that differ in every cell.
std::vector<std::uint16_t> image(bool other) {
    std::vector<std::uint16_t> cells(static_cast<std::size_t>(g.cells));
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint16_t>((i * 0x0301U + 0x1234U) ^ (other ? 0xFFFFU : 0U));
    return cells;
}

// The ticks of one whole-chip read, as s makes it.
std::int64_t saveticks() {
    scratch cells("save");
    counted seam(cells.path);
    std::vector<std::uint16_t> got;
    whole::readchip(seam, got, g);
    return seam.ticks;
}

// The floor of a program that writes every cell: the cycles, the bit slots
// of the WRITEs (start, opcode, address, data) and two whole reads.
std::int64_t floorticks() {
    return std::int64_t{g.cells} * busy + std::int64_t{g.cells} * (3 + g.addrbits + g.org) * 6 + 2 * saveticks();
}

// The ticks of a load of an image that differs in every cell.
std::int64_t loadticks() {
    scratch cells("load"), file("image");
    {
        std::ofstream f(file.path, std::ios::binary);
        for (std::uint16_t c : image(false)) f.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    counted seam(cells.path);
    test::loadfrom(seam, file.path.c_str(), g);
    return seam.ticks;
}

void report(benchmark::State& state, std::int64_t ticks) {
    const double per = static_cast<double>(ticks) / static_cast<double>(state.iterations());
    state.counters["ticks"] = per;
    state.counters["per_tick"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ms_on_port_at_2us"] = per * 2e-3;
}

// Each run writes every cell: the image alternates between two that differ
// everywhere.
void ProgramEveryCell(benchmark::State& state) {
    scratch cells("cells");
    counted seam(cells.path);
    const std::vector<std::uint16_t> a = image(false), b = image(true);
    whole::programmed p;
    test::program(seam, a, g, p);
    seam.ticks = 0;
    bool other = true;
    for (auto _ : state) {
        test::program(seam, other ? b : a, g, p);
        if (p.how != whole::programmed::end::done || p.written != g.cells) state.SkipWithError("not every cell");
        other = !other;
    }
    report(state, seam.ticks);
    const double per = static_cast<double>(seam.ticks) / static_cast<double>(state.iterations());
    state.counters["over_floor"] = per / static_cast<double>(floorticks());
    state.counters["load_over_this"] = static_cast<double>(loadticks()) / per;
}
BENCHMARK(ProgramEveryCell)->Unit(benchmark::kMillisecond);

// The chip already holds the image: two reads and no write.
void ProgramSameImage(benchmark::State& state) {
    scratch cells("cells");
    counted seam(cells.path);
    const std::vector<std::uint16_t> a = image(false);
    whole::programmed p;
    test::program(seam, a, g, p);
    seam.ticks = 0;
    for (auto _ : state) {
        test::program(seam, a, g, p);
        if (p.written != 0) state.SkipWithError("a cell written");
    }
    report(state, seam.ticks);
    state.counters["over_save"] =
        static_cast<double>(seam.ticks) / static_cast<double>(state.iterations()) / static_cast<double>(saveticks());
}
BENCHMARK(ProgramSameImage)->Unit(benchmark::kMillisecond);

// A verify is one whole read.
void Verify(benchmark::State& state) {
    scratch cells("cells");
    counted seam(cells.path);
    std::vector<std::uint16_t> got;
    for (auto _ : state) whole::readchip(seam, got, g);
    report(state, seam.ticks);
    state.counters["over_save"] =
        static_cast<double>(seam.ticks) / static_cast<double>(state.iterations()) / static_cast<double>(saveticks());
}
BENCHMARK(Verify)->Unit(benchmark::kMillisecond);

// The load of the same image, for the comparison.
void LoadEveryCell(benchmark::State& state) {
    std::int64_t ticks = 0;
    for (auto _ : state) ticks += loadticks();
    report(state, ticks);
}
BENCHMARK(LoadEveryCell)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
