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
    // A fresh chip holding the same cells (write latch off, ticks from 0), as
    // when eepio starts on the simulated chip; the counts start again.
    void restart();
    // A write eepio cannot have made (a pin driven against the chip's DO, a
    // mode that leaves the chip's pins); listed with the tick it came at.
    void foreign(const std::string& what);

    sim::eeprom& chip() { return *eeprom; }
    const sim::eeprom& chip() const { return *eeprom; }
    std::uint8_t lines() const { return level; }

    long writes = 0, reads = 0, ticks = 0;
    std::string foreigners;  // "tick N: what" lines

private:
    void tick(std::uint8_t w);

    sim::config conf;
    std::unique_ptr<sim::eeprom> eeprom;
    std::uint8_t level = 0;  // what the lines carry now
    bool unread = false;     // a write since the last read
};

}  // namespace usbip
