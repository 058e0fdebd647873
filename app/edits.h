#pragma once
// The bytes --set and --edit change in the chip's image: the edits typed
// after --set, and the lines that show a change as old bytes and new.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chip/geometry.h"

namespace app {

// Bytes to put at a byte offset of the image, as typed ("0x10=de:ad").
struct edit {
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::string typed;
};

// Reads OFFSET=BYTES[,OFFSET=BYTES...] into edits, in the order typed.
// OFFSET is a number as pos is (decimal, or 0x and hex digits), but not
// decimal digits with a leading zero, which --dump's offsets look like
// (00000010 is 0x10 there); BYTES are two hex digits a byte, run together
// (deadbeef) or with a colon or a blank between two bytes (de:ad:be:ef,
// "de ad be ef"). Returns the line that refuses the text: an offset that is
// no number or is ambiguous, a byte that is none, an edit that reaches past
// the image of the chip g, or a byte that two edits give.
std::optional<std::string> readedits(const char* text, const chip::geometry& g, std::vector<edit>& edits);

// The stretches of bytes in which two images of one size differ, each at
// most sixteen bytes long: offset and length.
std::vector<std::pair<std::size_t, std::size_t>> changed(std::span<const std::uint8_t> was,
                                                         std::span<const std::uint8_t> now);

// "00000010: ff ff -> de ad": the offset as --dump shows it, the n bytes
// there in was, and in now.
std::string changeline(std::size_t offset, std::size_t n, std::span<const std::uint8_t> was,
                       std::span<const std::uint8_t> now);

}  // namespace app
