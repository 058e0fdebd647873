#pragma once
// The PC parallel port that the ppdev and direct roads drive: where its
// registers are, and the pins of its DB-25 connector that carry the chip's
// lines (the bits of bus/wire.h).

#include <cstdint>

namespace roads {

// The first port's registers: the data register at its base is written
// (CS, SK, DI), the status register after it is read (DO).
inline constexpr std::uint16_t parbase = 0x378;
inline constexpr std::uint16_t parstatus = parbase + 1;

// The DB-25 pins of the lines: D0, D1 and D2 of the data register, and
// paper-end of the status register.
inline constexpr int db25cs = 2;
inline constexpr int db25sk = 3;
inline constexpr int db25di = 4;
inline constexpr int db25do = 12;

}  // namespace roads
