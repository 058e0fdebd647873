#pragma once
// The chip image as `hexdump -C` shows a file: the offset, sixteen bytes in
// hex, the printable ones as text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// b as hexdump -C prints it: each line the offset in eight hex digits, two
// spaces, the bytes in two groups of eight, and the bytes 0x20 to 0x7e
// between bars (a dot for any other); a line the same as the one before is
// left out, and a "*" line stands for the run of them; the last line is the
// length. With every, no line is left out, as hexdump -C -v prints it.
std::string hexdump(std::span<const std::uint8_t> b, bool every = false);

// The bytes of a dump of every line (hexdump(b, true)) as someone edited it,
// size of them. Only the hex columns count: a line is its offset (hex
// digits, at least three, whatever their value), then bytes of two hex
// digits each, up to the first bar, which begins the text column, or the
// end of the line. Each line of bytes holds sixteen, the last one what is
// left of size; a line of the offset alone (the length) and a blank line
// give none. line is 0 when the text gives all size bytes; else the line
// (from 1) that does not parse, or one past the last for a text that ends
// short, with the reason.
struct undumped {
    std::vector<std::uint8_t> bytes;
    int line = 0;
    std::string reason;
};
undumped undump(std::string_view text, std::size_t size);

// The lines of sixteen bytes in which chip and file (of one size) differ, a
// block each: the offset and "chip" with the chip's bytes, "file" with the
// file's below them, in the columns of hexdump -C. The bytes that differ are
// marked: with colour, the chip's in red and the file's in green (ANSI
// escapes), else by a third line of ^^ under them.
std::vector<std::string> differences(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> file,
                                     bool colour);

}  // namespace image
