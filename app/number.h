#pragma once
// Numeric arguments, read by one rule: leading blanks, tabs, line feeds,
// vertical tabs, form feeds and carriage returns are skipped, then one
// optional sign, then decimal digits, or 0x (or 0X) and hexadecimal digits,
// and nothing after. Any other text is no number. The value accumulates
// modulo 2^32 and never saturates, so only its value modulo 65536 (a
// position) or 256 (a byte) matters.

#include <cstdint>
#include <optional>

namespace app {

// The value of text, or nothing when it is no number.
std::optional<std::uint32_t> number(const char* text);

// The value of text as it is written, for a range check: a number larger
// than 2^40 either way is held at 2^40 (or -2^40). Nothing when it is no
// number.
std::optional<std::int64_t> exact(const char* text);

// The low 16 bits of number(text), as a signed position (0 for no number:
// the front end refuses one before a command runs).
inline std::int16_t topos(const char* text) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number(text).value_or(0)));
}

// The low 8 bits of number(text), as an unsigned byte.
inline std::uint8_t tobyte(const char* text) { return static_cast<std::uint8_t>(number(text).value_or(0)); }

}  // namespace app
