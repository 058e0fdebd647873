#pragma once
// The chip's instructions, each a whole chip operation from a deselected
// chip to a deselected chip: every call starts with an idle run and ends
// with one, its first tick writes 0x00 and its last 0x02.

#include <cstdint>

#include "port/seam.h"

namespace chip {

// Reads word pos (low 8 bits) in 252 ticks. hb and lb are set only after all
// sixteen samples; nothing is checked, a floating DO reads 0xFF 0xFF.
void getword(port::seam& line, std::int16_t pos, std::uint8_t& hb, std::uint8_t& lb);

// Enables writing, pauses, erases word pos (low 8 bits), waits, writes hb:lb,
// waits, disables writing. When the erase wait runs out, prints
// "erase ready timed out" and goes on; the write wait runs out silently.
void setword(port::seam& line, std::int16_t pos, std::uint8_t hb, std::uint8_t lb);

}  // namespace chip
