#pragma once
// The chip image as `hexdump -C` shows a file: the offset, sixteen bytes in
// hex, the printable ones as text.

#include <cstdint>
#include <span>
#include <string>

namespace image {

// b as hexdump -C prints it: each line the offset in eight hex digits, two
// spaces, the bytes in two groups of eight, and the bytes 0x20 to 0x7e
// between bars (a dot for any other); a line the same as the one before is
// left out, and a "*" line stands for the run of them; the last line is the
// length.
std::string hexdump(std::span<const std::uint8_t> b);

}  // namespace image
