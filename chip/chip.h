#pragma once
// The chip's instructions, each a whole chip operation from a deselected
// chip to a deselected chip: every call starts with an idle run and ends
// with one, its first tick writes 0x00 and its last 0x02.

#include <cstdint>
#include <functional>

#include "bus/seam.h"
#include "chip/geometry.h"

namespace chip {

// What an operation found of the chip, from the status reads every tick
// makes anyway: no tick is made for it. One type per kind of operation, the
// questions asked of it as methods.

// What a READ found (getword, getwords).
struct readfound {
    // DO was low at the sample of the last address slot, where a chip drives
    // the dummy 0 of READ.
    bool dummy = false;
    // How many address bits the chip took, as the first slot with DO low
    // after the start of the address field tells (DO is released, and reads
    // 1, until the dummy 0). 0 when it cannot be told: DO never went low, or
    // was low from the first address slot on (held low).
    int addressbits = 0;
    // DO read 1 in the first idle run, with the chip deselected: the port's
    // pull-up holds the released line high.
    bool idlehigh = false;
    // DO read 1 on some tick. Never: the line may be held low, or the chip
    // may hold only zeros; a doubt, not a proof.
    bool high = false;

    // A chip drove the dummy 0. Not: no chip answered (nothing on the cable,
    // no supply, or a chip taking another number of address bits).
    bool answered() const { return dummy; }
    // A chip answered after another number of address bits than g's.
    bool anotherchip(const geometry& g) const { return addressbits != 0 && addressbits != g.addrbits; }
};

// What the wait for a programming cycle found.
struct cyclefound {
    // DO was low (busy) on some tick of the first poll. High throughout: no
    // cycle started (no chip, a latch that is off, or an instruction cut
    // short by CS).
    bool started = false;
    // The polls ran out with the chip still busy: it ignores what it is sent
    // next while it is.
    bool timedout = false;
    // The cycle started and ended within the polls.
    bool ended() const { return started && !timedout; }
};

// What a setword found: the cycles of its ERASE and of its WRITE.
struct writefound {
    cyclefound erase, write;
    bool high = false;  // DO read 1 on some tick

    // The cell's erase cycle started but ran out of polls: the write that
    // followed most likely went to a busy chip, which ignored it.
    bool erasetimedout() const { return erase.timedout; }
    // The write's cycle did not start after an erase whose cycle did and
    // ended: CS cut short a WRITE of fewer bits than the chip takes.
    bool nowrite() const { return erase.started && !erase.timedout && !write.started; }
    // A load stops after this cell: no erase cycle started, or no write
    // cycle after an erase that ended.
    bool stopsload() const { return !erase.started || nowrite(); }
};

// What an instruction that waits for no cycle found (enable, disable).
struct sentfound {
    bool high = false;  // DO read 1 on some tick
};

// The chip g says how wide the address field is (pos is cut to it) and how
// many data bits a cell holds; in 8-bit organisation the cell is lb alone
// and hb is 0. The tick patterns are the same for every chip.

// Reads cell pos: 252 ticks on a 93C66. hb and lb are set only after all
// the samples, whatever they are (a floating DO reads all ones).
readfound getword(bus::seam& seam, std::int16_t pos, std::uint8_t& hb, std::uint8_t& lb,
                  const geometry& g = defaultchip);

// Reads cells first to first + n - 1 with exactly the ticks of as many
// getwords, one after another, but in one run: for a seam that pays a round
// trip per run (a USB bridge). Calls each with every cell, in order, once
// all of them are read; readfound::high is each read's own.
using eachword = std::function<void(int pos, std::uint8_t hb, std::uint8_t lb, const readfound& found)>;
void getwords(bus::seam& seam, int first, int n, const geometry& g, const eachword& each);

// Enables writing, pauses, erases cell pos, waits, writes hb:lb (lb alone in
// 8-bit organisation), waits, disables writing. When either wait runs out
// it goes on all the same, and says what the waits found; prints nothing.
writefound setword(bus::seam& seam, std::int16_t pos, std::uint8_t hb, std::uint8_t lb,
                   const geometry& g = defaultchip);

// The instructions of a write of many cells under one EWEN. Each is an
// operation of its own, from a deselected chip to a deselected chip; none
// pauses, and none prints.
//
// enable: idle run, select run, EWEN (start, opcode 00, an address field of
// all ones), idle run: CS drops at the tick after its last bit, as in
// setword. 156 ticks on a 93C66.
sentfound enable(bus::seam& seam, const geometry& g = defaultchip);

// disable: idle run, select run, EWDS (start, opcode 00, an address field
// of all zeros), select run, idle run, as setword ends. 186 ticks on a
// 93C66.
sentfound disable(bus::seam& seam, const geometry& g = defaultchip);

// writecell: WRITE alone, into a cell that the chip erases itself (every
// part of the family does). Idle run, select run, WRITE (start, opcode 01,
// the address, the data, D15 or D7 first), idle run: CS drops at the tick
// after the last data bit, which starts the cycle on every part, and ST's
// parts count exactly that many clocks. Then the wait, entered with CS low
// as setword's are (its first read, on the tick that raises CS, is not
// taken as ready), and an idle run. 282 ticks and six a poll on a 93C66.
// Writing must be enabled; returns what the wait found of the cycle.
cyclefound writecell(bus::seam& seam, std::int16_t pos, std::uint8_t hb, std::uint8_t lb,
                     const geometry& g = defaultchip);

// erasecell: ERASE alone. Idle run, select run, ERASE (start, opcode 11, the
// address), idle run: CS drops at the tick after the last address bit, the
// exact count of clocks ST's parts take (setword's ERASE has a select run
// after it, which they count as extra clocks). Then the wait and an idle
// run, as writecell. 186 ticks and six a poll on a 93C66. Returns what the
// wait found of the cycle.
cyclefound erasecell(bus::seam& seam, std::int16_t pos, const geometry& g = defaultchip);

}  // namespace chip
