#pragma once
// Test doubles for the seam: a recorder of every byte written, with a
// scripted status byte per tick, and a builder of the waveform a sequence of
// patterns must produce.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/seam.h"
#include "bus/wire.h"

namespace test {

// Records each data-register byte; the status byte of tick n (counted from
// 0 over the seam's life) comes from status(n). Also checks that writes and
// reads alternate, a write first.
class recorder : public bus::tickseam {
public:
    explicit recorder(std::function<std::uint8_t(std::size_t)> s = nullptr) : status(std::move(s)) {}
    void out(std::uint8_t w) override {
        if (written.size() != reads) alternates = false;
        written.push_back(w);
    }
    std::uint8_t in() override {
        if (written.size() != reads + 1) alternates = false;
        ++reads;
        return status ? status(reads - 1) : 0;
    }
    std::vector<std::uint8_t> written;
    std::size_t reads = 0;
    bool alternates = true;

private:
    std::function<std::uint8_t(std::size_t)> status;
};

// A seam that keeps a log of the runs it is given and passes their ticks on
// to inner one by one. With polls above 1 it takes that many polls of a wait
// in one run, as a seam that pays a round trip per run does; with sparse it
// gives back only the samples of the run's wanted ticks, each other tick the
// status of the last wanted one before it (0 before any), as a seam that
// leaves the other reads out.
class runlog : public bus::seam {
public:
    explicit runlog(bus::tickseam& of, int pollsperrun = 1, bool readsonly = false)
        : inner(of), polls(pollsperrun), sparse(readsonly) {}
    struct entry {
        std::size_t ticks;
        std::vector<std::uint32_t> wanted;
    };
    void carry(bus::tickrun& r) override {
        runs.push_back({r.size(), {r.sampled().begin(), r.sampled().end()}});
        inner.carry(r);
        if (!sparse) return;
        std::uint8_t last = 0;
        std::size_t next = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (next < r.sampled().size() && r.sampled()[next] == i) {
                last = r.status()[i];
                ++next;
            } else {
                r.status()[i] = last;
            }
        }
    }
    int pollsperrun() const override { return polls; }
    std::int64_t clockns() const override { return inner.clockns(); }
    void finish() override { inner.finish(); }
    std::size_t ticks() const {
        std::size_t n = 0;
        for (const entry& e : runs) n += e.ticks;
        return n;
    }
    std::vector<entry> runs;

private:
    bus::tickseam& inner;
    int polls;
    bool sparse;
};

// Carries one tick writing w through seam and returns its status byte.
inline std::uint8_t onetick(bus::seam& seam, std::uint8_t w) {
    bus::tickrun r;
    *r.extend(1) = w;
    r.mark(0);
    seam.carry(r);
    return r.status()[0];
}

// The tick patterns carried out at once, each a run of its own, for tests
// that look at the chip between patterns. The chip sees the same ticks as
// when they go out in longer runs.
namespace now {
inline void idlerun(bus::op& o) {
    bus::idlerun(o);
    bus::carry(o);
}
inline void selectrun(bus::op& o) {
    bus::selectrun(o);
    bus::carry(o);
}
inline bool sendbit(bus::op& o, bool b) {
    const bus::tickno t = bus::sendbit(o, b);
    bus::carry(o);
    return bus::dohigh(o, t);
}
inline bool readbit(bus::op& o) { return now::sendbit(o, false); }
}  // namespace now

// The expected bytes of a waveform, built slot by slot: each six-tick period
// is three ticks with the clock low, then three with it high.
struct wave {
    std::vector<std::uint8_t> bytes;

    wave& periods(int n, bool cs, bool di) {
        for (int p = 0; p < n; ++p) {
            for (int t = 0; t < 6; ++t) {
                bytes.push_back(static_cast<std::uint8_t>((cs ? 1 : 0) | (t >= 3 ? 2 : 0) | (di ? 4 : 0)));
            }
        }
        return *this;
    }
    wave& idle(int runs = 1) { return periods(5 * runs, false, false); }
    wave& select() { return periods(5, true, false); }
    // One slot per character of a string of '0' and '1'.
    wave& send(std::string_view b) {
        for (char c : b) periods(1, true, c == '1');
        return *this;
    }
    wave& listen(int slots) { return periods(slots, true, false); }
};

// The golden waveforms of the two chip operations, the same on every road:
// getword with the address bits a and org read slots; setword with the
// address bits a and the data bits d, its two waits ending after polls1
// and polls2 polls.
inline wave readword(std::string_view a, int org) {
    return wave{}.idle().select().send("110").send(a).listen(org).idle();
}
inline wave writeword(std::string_view a, std::string_view d, int polls1 = 1, int polls2 = 1) {
    const std::string ones(a.size(), '1'), zeros(a.size() + 2, '0');
    wave w;
    w.idle().select().send("100").send(ones).idle(1000);              // EWEN, the pause
    w.select().send("111").send(a).select().idle();                   // ERASE
    w.listen(polls1).send("101").send(a).send(d).idle();              // WRITE
    w.listen(polls2).select().send("1").send(zeros).select().idle();  // EWDS
    return w;
}

}  // namespace test
