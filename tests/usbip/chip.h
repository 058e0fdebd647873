#pragma once
// The simulated chip on a USB bridge's pins. A bridge model says what it
// drives on CS, SK and DI (as the port bits: CS 0x01, SK 0x02, DI 0x04) and
// when it samples DO; the chip's clock is the tick, one write of the three
// lines and one read of DO, as eepio makes them on every road.
//
// A bridge that answers each write and each read separately (a gpiochip:
// one set, one get) counts a tick at each read, with the lines as last
// written: writes that only set a pin's direction, as a kernel driver makes
// them while lines are requested, change no level and are no tick. A write
// that changes the levels while the one before it was never read is a tick
// of its own, so that no edge is lost; a bridge whose every byte is a write
// and a read at once (synchronous bit-bang) calls drive() and then sample().
//
// A bridge with a clock of its own (the CH341A, whose stream waits whole
// microseconds) says instead when the lines change (set), when DO is read
// (look) and how long the lines are held (wait): each microsecond is one
// tick, with the lines as they are at its start. A change or a read comes
// at the start of the microsecond it falls in, and a read sees DO after
// that microsecond's tick, as a port's read after its write; a change after
// a read in the same microsecond starts a tick of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/eeprom.h"

namespace usbip {

class chipwire {
public:
    explicit chipwire(const sim::config& c);

    void drive(std::uint8_t lines);  // a write: what CS, SK and DI now are
    bool sample();                    // a read: the tick ends; DO's level

    void set(std::uint8_t lines);  // the lines change now
    bool look();                   // DO now
    void wait(long us);            // the lines held for us microseconds
    // The ticks of the time that has passed, given to the chip: when a
    // bridge has carried out what it was sent, and before the records of a
    // command are taken.
    void settle();

    // DO as the chip drives it now, with no tick: what a read of the pins
    // between two ticks sees.
    bool level() const { return eeprom->dout(); }

    // A fresh chip holding the same cells (write latch off, ticks from 0), as
    // when eepio starts on the simulated chip; the counts start again.
    void restart();
    // A write eepio cannot have made (a pin driven against the chip's DO, a
    // mode that leaves the chip's pins); listed with the tick it came at.
    void foreign(const std::string& what);
    // The device is pulled out once the chip has seen this many ticks: the
    // chip sees no more, and gone() is true. Negative: never.
    void cutat(long at) { cut = at; }
    bool gone() const { return cut >= 0 && ticks >= cut; }

    sim::eeprom& chip() { return *eeprom; }
    const sim::eeprom& chip() const { return *eeprom; }
    std::uint8_t lines() const { return level_; }

    long writes = 0, reads = 0, ticks = 0;
    std::string foreigners;  // "tick N: what" lines
    // "TICK LINES" for each tick whose lines differ from the tick's before
    // (lines low before the first), LINES one hexadecimal digit.
    std::string edges;

private:
    void tick(std::uint8_t w);

    sim::config conf;
    std::unique_ptr<sim::eeprom> eeprom;
    std::uint8_t level_ = 0;  // what the lines carry now
    std::uint8_t last = 0;    // the lines of the last tick
    bool unread = false;      // a write since the last read
    // The microseconds of a bridge's clock not yet given to the chip; -1
    // when the tick of the microsecond now has been given (a read in it).
    long owed = 0;
    bool seen = true;  // DO at that read
    long cut = -1;
};

}  // namespace usbip
