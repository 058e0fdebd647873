#pragma once
// A stand-in for an Arduino running eepio's firmware, behind the arduino
// road's serial calls: each run frame's segments are played on the
// simulated chip as the firmware plays them, and every frame is answered
// at once. It counts the bytes each way, the frames (a round trip each)
// and the ticks, and keeps a model clock that nothing sleeps on: a frame
// costs trip nanoseconds, each of its bytes feed and each tick 2 us. A chip
// whose cycle is given in time (config::cyclens) runs on that clock.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/protocol.h"
#include "roads/arduino/arduino.h"
#include "sim/eeprom.h"

namespace test {

class standinboard final : public roads::serialcalls {
public:
    explicit standinboard(const sim::config& c = {}, std::int64_t tripns = 0, std::int64_t feedns = 0)
        : chip(onclock(c)), trip(tripns), feed(feedns) {}
    standinboard(const standinboard&) = delete;
    standinboard& operator=(const standinboard&) = delete;

    sim::eeprom chip;
    std::int64_t ns = 0;
    long out = 0, in = 0, trips = 0, ticks = 0;
    std::size_t most = EEPIO_MOSTSEGMENTS;  // the segments a frame may hold, as the hello says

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
        ns += trip + static_cast<std::int64_t>(n) * feed;
        const std::uint8_t type = b[0];
        const std::size_t len = b[1] | static_cast<std::size_t>(b[2]) << 8;
        std::vector<std::uint8_t> p;
        if (type == EEPIO_HELLO) {
            p = {EEPIO_PROTOCOL, EEPIO_TICKCYCLES, static_cast<std::uint8_t>(most & 0xFF), static_cast<std::uint8_t>(most >> 8),
                 b[3]};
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
                    ns += 2000;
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
    sim::config onclock(sim::config c) {
        if (c.cyclens > 0 && !c.clock) c.clock = [this] { return ns; };
        return c;
    }
    void answer(std::uint8_t type, const std::vector<std::uint8_t>& p) {
        const std::vector<std::uint8_t> f = roads::arduino::frame(type, p);
        pending.insert(pending.end(), f.begin(), f.end());
    }
    std::int64_t trip, feed;
    std::vector<std::uint8_t> pending;
};

}  // namespace test
