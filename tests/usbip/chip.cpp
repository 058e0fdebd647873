#include "tests/usbip/chip.h"

#include "bus/wire.h"

namespace usbip {

namespace {

constexpr std::uint8_t driven = bus::cs.mask | bus::sk.mask | bus::di.mask;

}  // namespace

chipwire::chipwire(const sim::config& c) : conf(c), eeprom(std::make_unique<sim::eeprom>(c)) {}

void chipwire::tick(std::uint8_t w) {
    if (gone()) return;
    if (w != last) {
        static const char hex[] = "0123456789abcdef";
        edges += std::to_string(ticks);
        edges += ' ';
        edges += hex[w & 0x0FU];
        edges += '\n';
        last = w;
    }
    eeprom->out(w);
    ++ticks;
}

void chipwire::drive(std::uint8_t lines) {
    lines &= driven;
    ++writes;
    if (unread && lines != level_) tick(level_);
    level_ = lines;
    unread = true;
}

bool chipwire::sample() {
    ++reads;
    tick(level_);
    unread = false;
    return eeprom->dout();
}

void chipwire::set(std::uint8_t lines) {
    ++writes;
    lines &= driven;
    settle();
    if (owed < 0 && lines != level_) owed = 0;
    level_ = lines;
}

bool chipwire::look() {
    ++reads;
    settle();
    if (owed == 0) {
        tick(level_);
        seen = eeprom->dout();
        owed = -1;
    }
    return seen;
}

void chipwire::wait(long us) {
    if (us > 0) owed += us;
}

void chipwire::settle() {
    for (; owed > 0; --owed) tick(level_);
}

void chipwire::restart() {
    auto next = std::make_unique<sim::eeprom>(conf);
    next->mem = eeprom->mem;
    eeprom = std::move(next);
    writes = reads = ticks = 0;
    unread = false;
    owed = 0;
    last = 0;
    cut = -1;
    foreigners.clear();
    edges.clear();
}

void chipwire::foreign(const std::string& what) {
    foreigners += "tick " + std::to_string(ticks) + ": " + what + "\n";
}

}  // namespace usbip
