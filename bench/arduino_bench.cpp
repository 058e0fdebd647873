// The arduino road's bytes on the wire and round trips for whole commands
// on a 93C66: s, and --program of an image that differs in every cell and
// of the image the chip holds. The board is a stand-in that plays each run
// frame's segments on the simulated chip (cycles of 650 ticks) as the
// firmware does; the time a real board takes is estimated from the counts:
// 10 us a byte at 1 000 000 baud, 2 us a tick, 1 ms a round trip.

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

namespace {

class board final : public roads::serialcalls {
public:
    sim::eeprom chip{sim::config{.busyerase = 650, .busywrite = 650}};
    long out = 0, in = 0, trips = 0, ticks = 0;

    int open(const std::string&) override { return 3; }
    int configure(int, unsigned) override { return 0; }
    int modem(int, bool) override {
        errno = ENOTTY;
        return -1;
    }
    int flushin(int) override { return 0; }
    int write(int, const std::uint8_t* b, std::size_t n, int) override {
        out += static_cast<long>(n);
        ++trips;
        const std::uint8_t type = b[0];
        const std::size_t len = b[1] | static_cast<std::size_t>(b[2]) << 8;
        std::vector<std::uint8_t> p;
        if (type == EEPIO_HELLO) {
            p = {EEPIO_PROTOCOL, EEPIO_TICKCYCLES, EEPIO_MOSTSEGMENTS & 0xFF, EEPIO_MOSTSEGMENTS >> 8, b[3]};
            answer(EEPIO_HELLOED, p);
        } else if (type == EEPIO_REST) {
            answer(EEPIO_RESTED, p);
        } else {
            std::size_t bits = 0;
            for (std::size_t i = 1; i < len; ++i) {  // after the session byte
                const std::uint8_t s = b[3 + i];
                const std::uint8_t w =
                    static_cast<std::uint8_t>((s & EEPIO_CS ? 1 : 0) | (s & EEPIO_SK ? 2 : 0) | (s & EEPIO_DI ? 4 : 0));
                for (unsigned t = 0; t < (s & EEPIO_TICKS); ++t) {
                    chip.out(w);
                    ++ticks;
                    if (t == 0 && (s & EEPIO_SAMPLE)) {
                        if (bits % 8 == 0) p.push_back(0);
                        if (chip.dout()) p.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
                        ++bits;
                    }
                }
            }
            answer(EEPIO_SAMPLES, p);
        }
        return 0;
    }
    long read(int, std::uint8_t* b, std::size_t n, int) override {
        const std::size_t k = std::min(n, pending.size());
        std::copy_n(pending.begin(), k, b);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
        in += static_cast<long>(k);
        return static_cast<long>(k);
    }
    void close(int) override {}
    void pause(int) override {}

private:
    void answer(std::uint8_t type, const std::vector<std::uint8_t>& p) {
        const std::vector<std::uint8_t> f = roads::arduino::frame(type, p);
        pending.insert(pending.end(), f.begin(), f.end());
    }
    std::vector<std::uint8_t> pending;
};

// One eepio command on the stand-in board, its lines to /dev/null.
int command(board& b, std::vector<std::string> args) {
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

void counts(benchmark::State& state, const board& b, long before[4]) {
    const double n = static_cast<double>(state.iterations());
    auto per = [n](long count) { return static_cast<double>(count) / n; };
    const double out = per(b.out - before[0]), in = per(b.in - before[1]), trips = per(b.trips - before[2]),
                 ticks = per(b.ticks - before[3]);
    state.counters["bytes_out"] = out;
    state.counters["bytes_in"] = in;
    state.counters["round_trips"] = trips;
    state.counters["ticks"] = ticks;
    // On a board: the wire, the ticks and the round trips one after another.
    state.counters["board_s"] = (out + in) * 10e-6 + ticks * 2e-6 + trips * 1e-3;
}

void run(benchmark::State& state, const std::vector<std::string>& args, bool differ) {
    const std::string image = "/tmp/eepio-arduino-bench.bin";
    board b;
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
