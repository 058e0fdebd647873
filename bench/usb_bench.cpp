// What the USB roads cost the processor per tick: a run made into the bytes
// a bridge takes, and its samples made into status bytes. The runs are a
// read's (252 ticks) and a write's first (30186 ticks, most of them the
// pause after EWEN), as the protocol builds them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bus/seam.h"
#include "chip/chip.h"
#include "roads/ch341a/ch341a.h"
#include "roads/ftdi/ftdi.h"

namespace {

// Keeps the first run it is given; every status it gives back is 0, so a
// write runs through its waits at once.
class firstrun final : public bus::seam {
public:
    void carry(bus::tickrun& r) override {
        if (!kept) {
            std::copy(r.lines(), r.lines() + r.size(), run.extend(r.size()));
            for (std::uint32_t t : r.sampled()) run.mark(t);
            kept = true;
        }
        std::fill(r.status(), r.status() + r.size(), 0x20);
    }
    bus::tickrun run;
    bool kept = false;
};

bus::tickrun& readrun() {
    static firstrun s;
    if (!s.kept) {
        std::uint8_t hb = 0, lb = 0;
        chip::getword(s, 5, hb, lb);
    }
    return s.run;
}

bus::tickrun& writerun() {
    static firstrun s;
    if (!s.kept) chip::setword(s, 5, 0x12, 0x34);
    return s.run;
}

void ch341a(benchmark::State& state, bus::tickrun& r) {
    std::vector<std::uint8_t> bytes, samples(r.size());
    for (auto _ : state) {
        bytes.clear();
        std::uint8_t pins = 0;
        std::size_t reads = roads::ch341a::encode(r, pins, bytes);
        roads::ch341a::statuses(r, samples.data());
        benchmark::DoNotOptimize(reads);
        benchmark::DoNotOptimize(r.status());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.size()));  // ticks
    state.counters["bytes/tick"] = static_cast<double>(bytes.size()) / static_cast<double>(r.size());
}

void ftdi(benchmark::State& state, bus::tickrun& r) {
    const auto table = roads::ftdi::bytesof({});
    std::vector<std::uint8_t> bytes(r.size() + 1), samples(r.size() + 1);
    for (auto _ : state) {
        roads::ftdi::encode(r, table, bytes.data());
        roads::ftdi::statuses(r, samples.data(), 2);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(r.status());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.size()));  // ticks
}

void Ch341aStreamRead(benchmark::State& state) { ch341a(state, readrun()); }
BENCHMARK(Ch341aStreamRead);
void Ch341aStreamWrite(benchmark::State& state) { ch341a(state, writerun()); }
BENCHMARK(Ch341aStreamWrite);
void FtdiBytesRead(benchmark::State& state) { ftdi(state, readrun()); }
BENCHMARK(FtdiBytesRead);
void FtdiBytesWrite(benchmark::State& state) { ftdi(state, writerun()); }
BENCHMARK(FtdiBytesWrite);

}  // namespace
