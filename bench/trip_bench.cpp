// What a round trip costs the whole-chip commands on a road that sends
// runs: the time of w, s, l and --program of a 93C66 on the model clock of
// a chip with a 1.3 ms cycle, behind round trips of 0.125 to 10 ms. The
// time reported is the model's (each tick the road's tick length, each run
// a round trip more), not the processor's: what a user waits on a cable.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "tests/support/clocked.h"
#include "whole/program.h"
#include "whole/save.h"

namespace {

struct road {
    const char* name;
    int polls;            // of a wait in one run
    std::int64_t tickns;  // a tick on the device
};
// The CH341A holds each tick a microsecond; an FTDI board at its default
// rate takes 2 µs; the Arduino's ticks are 2 µs on the board, and its host
// bytes (about one for two ticks, at 15 µs each through an Uno's 16U2) are
// left out here: docs/development.md counts them.
constexpr road roads[] = {{"ch341a", 100, 1000}, {"ftdi", 50, 2000}, {"arduino", 100, 2000}};
constexpr std::int64_t trips[] = {125'000, 1'000'000, 2'000'000, 5'000'000, 10'000'000};

enum class job { w, s, l, program };

void run(benchmark::State& state, job j) {
    const road& r = roads[state.range(0)];
    const std::int64_t trip = trips[state.range(1)];
    const chip::geometry& g = chip::defaultchip;
    std::vector<std::uint16_t> want(static_cast<std::size_t>(g.cells));
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint16_t>(i * 257 + 1);
    long runs = 0;
    for (auto _ : state) {
        test::clockedchip chip(sim::config{.member = g}, 1'300'000, trip, r.polls, r.tickns);
        switch (j) {
        case job::w: chip::setword(chip, 200, 0x18, 0x52, g); break;
        case job::s: {
            std::vector<std::uint16_t> cells;
            whole::readchip(chip, cells, g);
            break;
        }
        case job::l:  // a load is a setword of every cell
            for (int pos = 0; pos < g.cells; ++pos) {
                const std::uint16_t v = want[static_cast<std::size_t>(pos)];
                chip::setword(chip, static_cast<std::int16_t>(pos), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v), g);
            }
            break;
        case job::program: {
            whole::programmed p;
            whole::program(chip, want, g, p);
            break;
        }
        }
        state.SetIterationTime(static_cast<double>(chip.clock.ns) / 1e9);
        runs = chip.runs;
    }
    state.SetLabel(std::string(r.name) + ", round trip " + std::to_string(trip / 1000) + " us");
    state.counters["round trips"] = static_cast<double>(runs);
}

void args(benchmark::internal::Benchmark* b) {
    for (int r = 0; r < 3; ++r)
        for (int t = 0; t < 5; ++t) b->Args({r, t});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_CAPTURE(run, w, job::w)->Apply(args);
BENCHMARK_CAPTURE(run, s, job::s)->Apply(args);
BENCHMARK_CAPTURE(run, l, job::l)->Apply(args);
BENCHMARK_CAPTURE(run, program, job::program)->Apply(args);

}  // namespace
