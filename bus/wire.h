#pragma once
// Lines and the tick clock of the serial EEPROM, and the tick patterns every
// instruction is built from.
//
// Edge rules of the wire, as the chip sees them:
//  - SK is derived from the tick count: low on ticks 1 to 3 of every
//    six-tick period, high on ticks 4 to 6. There is one rising edge in the
//    middle of each period and one falling edge at its start.
//  - DI is sampled by the chip on the rising SK edge; it is held for the
//    whole period, so it is steady well before and after that edge.
//  - DO changes after a rising SK edge (a few hundred nanoseconds); it is
//    sampled on the second tick of the high half, one tick after the edge,
//    so that it has settled.
//  - CS only changes at the start of a period, while SK is low (or falls
//    with it), never in the middle of a clock pulse.
//  - Every tick is one write of the data register, then one read of the
//    status register, in that order, whether the read is used or not.
//
// The patterns do not touch the seam: they queue their ticks in the
// operation's run, and each tick's status is known once the run has been
// carried out. A run goes to the seam only where the next tick depends on
// an answer: before a poll of a wait, and at the end of the operation.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "bus/seam.h"

namespace bus {

// The meaning of each line bit, stated once.
struct pin {
    const char* name;   // the chip's pin
    std::uint8_t mask;  // bit in the data register (CS, SK, DI) or status (DO)
};
inline constexpr pin cs{"CS", 0x01};    // chip select, active high
inline constexpr pin sk{"SK", 0x02};    // serial clock
inline constexpr pin di{"DI", 0x04};    // data into the chip
inline constexpr pin dout{"DO", 0x20};  // data out of the chip (paper-end)
inline constexpr std::array<pin, 4> pins{cs, sk, di, dout};

// A tick of the operation, counted from 0, whose status byte a pattern
// will look at once its run has been carried out. Not a bit: the answer
// comes from dohigh() after carry().
struct tickno {
    std::int32_t n = 0;
};

// One chip operation: its seam, its tick counter, which starts at 0 and
// counts every tick until the operation ends, and the run being built. The
// longest operation (a write whose two waits both run out) counts under
// 400000 ticks.
struct op {
    explicit op(bus::seam& s);
    ~op();
    op(const op&) = delete;
    op& operator=(const op&) = delete;

    bus::seam& seam;
    std::int32_t basetick = 0;  // ticks queued so far
    std::int32_t runstart = 0;  // the first tick of run
    bool carried = false;       // run has gone out; its status bytes are read

private:
    tickrun own;            // the run of an operation alive beside another one
    bool borrowed = false;  // run is the storage the thread's operations share

public:
    // The run being built: the storage of the operations before this one,
    // so that a whole save or load allocates nothing after its first read.
    tickrun& run;
    // DO read 1 on some tick carried so far. It floats high on the port's
    // pull-up whenever the chip releases it, so an operation that never saw
    // it high had DO held low throughout.
    bool high = false;
    bool sawhigh() const { return high; }
};

// Queues n ticks with CS and DI as given and the clock of the tick count.
// sampled: the last of them is a sample the protocol will look at. Returns
// the number of the last tick.
tickno queue(op& o, bool select, bool datain, int n, bool sampled);
// Carries out the queued ticks. Their status bytes can be read until the
// next tick is queued.
void carry(op& o);
// The status byte of tick t of the run last carried out, and DO in it.
inline std::uint8_t status(const op& o, tickno t) { return o.run.status()[static_cast<std::size_t>(t.n - o.runstart)]; }
inline bool dohigh(const op& o, tickno t) { return (status(o, t) & dout.mask) != 0; }
// The status bytes of the n ticks from tick from, or-ed.
std::uint8_t orstatus(const op& o, tickno from, int n);

// One tick carried out at once, a run of its own: write CS, DI and the clock
// bit of this tick, count it, read the status byte and return it.
std::uint8_t tick(op& o, bool select, bool datain);

inline constexpr int runticks = 30;     // idlerun, selectrun
inline constexpr int slotticks = 6;     // sendbit, readbit, one poll
inline constexpr int maxpolls = 30000;  // limit of a waitready on a seam without a clock
// The limit on a seam with a clock, in nanoseconds: about what 30000 polls
// take on a parallel port (0.2 to 0.4 s), 25 times the longest cycle of any
// part of the family (10 ms).
inline constexpr std::int64_t waitns = 250'000'000;

// A run that has gone out is done with: the next tick starts a new one.
void fresh(op& o);
// A pattern queued off the start of a period (after single ticks): n ticks,
// tick sample of them (-1: none) a sample.
tickno unaligned(op& o, bool select, bool datain, int n, int sample);

// The bytes of whole periods: three ticks with the clock low, three with it
// high. Every pattern starts on a period (each is a multiple of six ticks
// long, and an operation starts at tick 0), so it can go into the run whole.
template <std::uint8_t base, int n>
constexpr std::array<std::uint8_t, static_cast<std::size_t>(n)> periods() {
    std::array<std::uint8_t, static_cast<std::size_t>(n)> b{};
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = i % slotticks >= 3 ? base | sk.mask : base;
    return b;
}

// Queues the whole periods b, with the tick sample of them (-1: none) a
// sample. Returns that tick.
template <std::size_t n>
inline tickno append(op& o, const std::array<std::uint8_t, n>& b, int sample) {
    if (o.carried) fresh(o);
    const std::int32_t first = o.basetick;
    std::memcpy(o.run.extend(n), b.data(), n);
    o.basetick += static_cast<std::int32_t>(n);
    if (sample >= 0) o.run.mark(static_cast<std::uint32_t>(first + sample - o.runstart));
    return {first + sample};
}

inline constexpr auto idlebytes = periods<0, runticks>();
inline constexpr auto selectbytes = periods<cs.mask, runticks>();
inline constexpr auto onebytes = periods<cs.mask | di.mask, slotticks>();
inline constexpr auto zerobytes = periods<cs.mask, slotticks>();

// 30 ticks with the chip deselected and the clock running. The last tick is
// a sample: DO is released there and floats high unless the line is held
// low. Returns the number of the first tick.
inline tickno idlerun(op& o) {
    const tickno first{o.basetick};
    if (o.basetick % slotticks != 0) unaligned(o, false, false, runticks, runticks - 1);
    else append(o, idlebytes, runticks - 1);
    return first;
}
// 30 ticks with the chip selected and DI low.
inline void selectrun(op& o) {
    if (o.basetick % slotticks != 0) unaligned(o, true, false, runticks, -1);
    else append(o, selectbytes, -1);
}
// One bit slot: six ticks, chip selected, DI = b throughout. Returns the
// tick of its sample, the fifth, as readbit does: the chip answers a READ
// with its dummy 0 in the slot of the last address bit.
inline tickno sendbit(op& o, bool b) {
    if (o.basetick % slotticks != 0) return unaligned(o, true, b, slotticks, 4);
    return append(o, b ? onebytes : zerobytes, 4);
}
// One read slot: six ticks, chip selected, DI low; returns the tick of its
// sample, the fifth, one tick after the rising edge.
inline tickno readbit(op& o) { return sendbit(o, false); }

// Queues the n ticks at b (whole periods, with 16 bytes readable past
// them), starting on a period, with the ticks sampled
// of them (counted from the first) samples. Returns where the first tick's
// byte is in the run, to be changed in place until the run goes out.
std::uint8_t* block(op& o, const std::uint8_t* b, std::size_t n, std::span<const std::uint32_t> sampled);

// A field of n bit slots (n at most 32), the top bit of value first: one
// sendbit per bit. Returns the sample of the first slot; the samples of the
// others follow slotticks apart.
tickno sendfield(op& o, std::uint32_t value, int n);
// n read slots, as many readbits.
inline tickno readfield(op& o, int n) { return sendfield(o, 0, n); }
// DO at the samples of n slots from the one of first (n at most 32), the
// first in the top bit of the result.
std::uint32_t samples(const op& o, tickno first, int n);

// What a wait for the chip saw.
struct waited {
    bool ready;    // a poll saw DO high; false: the polls ran out
    bool started;  // DO read 0 (busy) on some tick of the first poll
};
// Polls of six ticks, chip selected and DI low, until a poll has seen DO
// high, or (on a seam with a clock) a batch of polls begun waitns after the
// first has not, or (on one without) maxpolls polls have not. The first polls go out in one run with
// what is queued (the instruction whose cycle is waited for), the later ones
// in runs of their own. A poll
// always runs all six ticks. The wait is entered with the chip deselected,
// so its first tick raises CS; the chip drives its status only some hundred
// nanoseconds later, and until then DO floats high on the pull-up: that one
// read is not taken as ready. A seam may take several polls in one run
// (pollsperrun): the polls after the one that saw ready go out all the same,
// ticks with CS high and DI low that the chip ignores before a start bit,
// and the limit still counts polls, not runs.
waited waitready(op& o);

}  // namespace bus
