// The arduino road's bytes on the wire and round trips for whole commands
// on a 93C66: s, and --program of an image that differs in every cell and
// of the image the chip holds. The board is a stand-in that plays each run
// frame's segments on the simulated chip (cycles of 650 ticks) as the
// firmware does; the time an Uno R3 takes is estimated from the counts: 15 us
// a byte from the host (its ATmega16U2 moves one to the UART each pass of
// its main loop), 10 us a byte back (1 000 000 baud), 2 us a tick, and a
// round trip of 2 to 5 ms (the 16U2 holds an answer of 96 bytes or fewer
// until its timer of 4.096 ms), each after the other.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/start.h"
#include "roads/arduino/arduino.h"
#include "roads/roads.h"
#include "sim/eeprom.h"
#include "tests/support/board.h"

namespace {

// One eepio command on the stand-in board, its lines to /dev/null.
int command(test::standinboard& b, std::vector<std::string> args) {
    args.insert(args.begin(), "eepio");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const int status = app::start(static_cast<int>(argv.size()) - 1, argv.data(), [&b] {
        return roads::openarduino({"/dev/ttyACM0", roads::arduino::defaultbaud}, roads::itself(), b);
    });
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    return status;
}

void counts(benchmark::State& state, const test::standinboard& b, long before[4]) {
    const double n = static_cast<double>(state.iterations());
    auto per = [n](long count) { return static_cast<double>(count) / n; };
    const double out = per(b.out - before[0]), in = per(b.in - before[1]), trips = per(b.trips - before[2]),
                 ticks = per(b.ticks - before[3]);
    state.counters["bytes_out"] = out;
    state.counters["bytes_in"] = in;
    state.counters["round_trips"] = trips;
    state.counters["ticks"] = ticks;
    // On an Uno R3: the wire, the ticks and the round trips one after another.
    const double wire = out * 15e-6 + in * 10e-6 + ticks * 2e-6;
    state.counters["uno_s_from"] = wire + trips * 2e-3;
    state.counters["uno_s_to"] = wire + trips * 5e-3;
}

void run(benchmark::State& state, const std::vector<std::string>& args, bool differ) {
    const std::string image = "/tmp/eepio-arduino-bench.bin";
    test::standinboard b(sim::config{.busyerase = 650, .busywrite = 650});
    for (std::size_t i = 0; i < b.chip.mem.size(); ++i) b.chip.mem[i] = static_cast<std::uint16_t>(i * 0x0101 + 1);
    long before[4] = {};
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::string bytes;
        for (std::size_t i = 0; i < b.chip.mem.size(); ++i) {
            const std::uint16_t v = differ ? static_cast<std::uint16_t>(~b.chip.mem[i]) : b.chip.mem[i];
            bytes += static_cast<char>(v);
            bytes += static_cast<char>(v >> 8);
        }
        if (FILE* f = std::fopen(image.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        if (first) {
            before[0] = b.out, before[1] = b.in, before[2] = b.trips, before[3] = b.ticks;
            first = false;
        }
        state.ResumeTiming();
        std::vector<std::string> a = args;
        for (std::string& s : a) {
            if (s == "IMAGE") s = image;
        }
        if (command(b, a) != 0) state.SkipWithError("the command failed");
    }
    counts(state, b, before);
    std::remove(image.c_str());
}

void ArduinoSave(benchmark::State& state) { run(state, {"s", "/tmp/eepio-arduino-save.bin"}, false); }
void ArduinoProgramEveryCell(benchmark::State& state) { run(state, {"--program", "IMAGE"}, true); }
void ArduinoProgramSameImage(benchmark::State& state) { run(state, {"--program", "IMAGE"}, false); }

BENCHMARK(ArduinoSave)->Unit(benchmark::kMillisecond);
BENCHMARK(ArduinoProgramEveryCell)->Unit(benchmark::kMillisecond);
BENCHMARK(ArduinoProgramSameImage)->Unit(benchmark::kMillisecond);

}  // namespace
