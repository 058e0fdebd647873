#include "tests/usbip/chip.h"

#include "port/port.h"

namespace usbip {

namespace {

constexpr std::uint8_t driven = port::cs.mask | port::sk.mask | port::di.mask;

}  // namespace

chipwire::chipwire(const sim::config& c) : conf(c), eeprom(std::make_unique<sim::eeprom>(c)) {}

void chipwire::tick(std::uint8_t w) {
    eeprom->out(w);
    ++ticks;
}

void chipwire::drive(std::uint8_t lines) {
    lines &= driven;
    ++writes;
    if (unread && lines != level) tick(level);
    level = lines;
    unread = true;
}

bool chipwire::sample() {
    ++reads;
    tick(level);
    unread = false;
    return eeprom->dout();
}

void chipwire::restart() {
    auto next = std::make_unique<sim::eeprom>(conf);
    next->mem = eeprom->mem;
    eeprom = std::move(next);
    writes = reads = ticks = 0;
    unread = false;
    foreigners.clear();
}

void chipwire::foreign(const std::string& what) {
    foreigners += "tick " + std::to_string(ticks) + ": " + what + "\n";
}

}  // namespace usbip
