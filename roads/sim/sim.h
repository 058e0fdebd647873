#pragma once
// The simulated chip (sim/eeprom.h) as a way to the chip: EEPIO_PORT=sim,
// its cells kept in a file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bus/seam.h"
#include "roads/common/value.h"
#include "sim/eeprom.h"

namespace roads::simulated {

// What an EEPIO_PORT value for the simulated chip asks for.
struct options {
    sim::config conf;
    std::string path;        // the chip image
    std::string log;         // the transcript file, empty for none
    std::int32_t pace = 0;   // nanoseconds each tick lasts at least, 0: none
    std::int32_t trip = 0;   // microseconds each run waits before its ticks, as a round trip does, 0: none
    int polls = 1;           // the polls of a wait in one run (seam::pollsperrun)
    bool chipgiven = false;  // chip= named conf.member
    // A file that is there keeps the member its size tells (the 16-bit one
    // of that size, where it is not conf.member's): a chip on the bench
    // stays what it is whatever the command line names.
    bool keepkind = false;
};

// Reads sim[,OPTION...]:PATH. Options: busy=N (both cycle lengths, ticks,
// 100 to 10000000), cycle=US (both cycles on the wall clock instead, 10 to
// 100000 microseconds; not with busy=), chip=NAME (the member, a name of
// chip::find), dolow,
// open, log=FILE (the transcript; FILE cannot hold ',' or ':'), pace=NS
// (each tick takes at least NS nanoseconds, 1 to 10000000, as on a real
// port), polls=N (a wait puts N polls into each run, 1 to 30000, as a road
// whose runs are round trips does), stuck=CELL (config::stuck, a cell of
// the member: 0 to its last), trip=US (each run waits US microseconds, 1 to
// 100000, before its ticks go out, as a round trip of a USB or serial road
// does), unstable=CELL (config::unstable, the same);
// each at most once, dolow and open not together. Everything after
// the first ':' is PATH as it stands. Without chip=, the member is named
// when named is given (the chip the command line names; keepkind then
// holds). Throws bus::fault naming the value and the accepted form when it
// is malformed. Touches no file.
options parse(const roads::value& v, const ::chip::geometry* named = nullptr);

// Called once, with the seam's name, when the chip's file is held by
// another command and open() is about to wait for it.
using waitnote = std::function<void(const std::string& name)>;

// The seam of the simulated chip that o describes. The chip's cells live in
// o.path as an image file of o.conf.member (that chip's size; words low byte
// first), created erased when absent (and removed again when the seam ends
// without finish() before any cycle has ended: the command was refused
// before its first tick). Each cycle's cells are written into the file where
// it is as the cycle ends (eeprom::kept); finish() replaces the file
// atomically with the cells as they are, and writes the transcript when
// o.log names one. While another command holds the file, waiting is told
// first, then open() waits. Throws bus::fault with a one-line message when
// a file cannot be read, is not that chip's image, may not be written by
// the user, or cannot be written when a cycle ends or at the end.
std::unique_ptr<bus::seam> open(const options& o, const waitnote& waiting = {});

}  // namespace roads::simulated
