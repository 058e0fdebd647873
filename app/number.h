#pragma once
// Numeric arguments: decimal text read by one rule. Leading blanks, tabs,
// line feeds, vertical tabs, form feeds and carriage returns are skipped,
// then one optional sign, then digits up to the first non-digit; no digits
// give 0. The value accumulates modulo 2^32 and never saturates, so only its
// value modulo 65536 (a position) or 256 (a byte) matters.

#include <cstdint>

namespace app {

std::uint32_t number(const char* text);

// The low 16 bits of number(text), as a signed position.
inline std::int16_t topos(const char* text) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number(text)));
}

// The low 8 bits of number(text), as an unsigned byte.
inline std::uint8_t tobyte(const char* text) {
    return static_cast<std::uint8_t>(number(text));
}

}  // namespace app
