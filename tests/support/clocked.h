#pragma once
// A chip that keeps time behind a seam that pays a round trip per run: the
// chip's programming cycle runs on a model clock, and the clock goes on
// through every round trip, as a real part's cycle goes on while a USB or
// serial answer is on its way. Nothing sleeps: the clock is a number.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bus/seam.h"
#include "sim/eeprom.h"

namespace test {

// Model time in nanoseconds, read by the chip through config::clock.
struct modelclock {
    std::int64_t ns = 0;
    auto reader() {
        return [this] { return ns; };
    }
};

// Config c with its cycles lasting cyclens of clock.
inline sim::config ontime(sim::config c, modelclock& clock, std::int64_t cyclens) {
    c.clock = clock.reader();
    c.cyclens = cyclens;
    return c;
}

// A chip of config c whose cycles last cyclens of the clock. Each run
// starts trip nanoseconds after the one before it ended (the road's round
// trip), each tick lasts tickns, and a wait takes polls polls a run.
class clockedchip : public bus::seam {
public:
    clockedchip(sim::config c, std::int64_t cyclens, std::int64_t tripns, int pollsperrun, std::int64_t ns = 1000)
        : chip(ontime(c, clock, cyclens)), trip(tripns), tickns(ns), polls(pollsperrun) {}
    void carry(bus::tickrun& r) override {
        clock.ns += trip;
        ++runs;
        for (std::size_t i = 0; i < r.size(); ++i) {
            chip.out(r.lines()[i]);
            r.status()[i] = chip.in();
            clock.ns += tickns;
        }
        r.written = r.read = r.size();
    }
    int pollsperrun() const override { return polls; }
    std::int64_t clockns() const override { return clock.ns; }

    modelclock clock;
    sim::eeprom chip;
    long runs = 0;

private:
    std::int64_t trip, tickns;
    int polls;
};

// A transcript without its tick numbers: a cycle on the chip's own clock
// ends at whatever tick comes after it, which the round trips decide.
inline std::string untimed(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        if (l.starts_with("tick ")) {
            const std::size_t end = l.find_first_not_of("0123456789-", 5);
            if (end != std::string::npos && l.compare(end, 2, ": ") == 0) l.erase(0, end + 2);
        }
        out += l + "\n";
    }
    return out;
}

}  // namespace test
