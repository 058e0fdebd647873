#pragma once
// The value of EEPIO_PORT, taken apart once: WORD[,OPTION[=VALUE]...][:REST].
// The word names the seam; each seam reads its own options and REST with the
// one strict reader below, so that every seam refuses a bad value the same
// way: "VALUE: WHY; accepted: FORM", one line, naming the first bad part.

#include <cstdint>

#include <optional>
#include <span>
#include <string_view>
#include "bus/seam.h"

namespace roads {

struct value {
    std::string_view text;                 // the whole value, as refusals quote it
    std::string_view word;                 // up to the first ',' or ':'
    std::string_view options;              // from the first ',' to the first ':', commas kept (",busy=300,dolow")
    std::optional<std::string_view> rest;  // after the first ':', as it stands; none without a ':'
};

// Takes text apart. Only the first ':' ends the options, so REST may hold
// ',' and ':'; an OPTION cannot.
value split(std::string_view text);

// Throws bus::fault "TEXT: WHY; accepted: FORM".
[[noreturn]] void refuse(const value& v, std::string_view form, std::string_view why);

// digits as a decimal number from least to most, strtonum-style: digits
// only (no sign, no blank, leading zeros allowed), never wrapping; nothing
// for anything else.
std::optional<std::uint32_t> decimal(std::string_view digits, std::uint32_t least, std::uint32_t most);

// An option a seam knows: NAME=VALUE when it takes a value, else NAME alone.
struct option {
    std::string_view name;
    bool valued;
};

// Reads the options of a value in order, refusing the first that is empty,
// unknown (not in known, with or without '=' as known says) or given twice,
// by its name. The seam refuses a bad VALUE through refuse() or number() as
// it reaches it, so that the first bad option of the value is the one named.
// known holds at most 64 options; form is what refusals say is accepted.
class optionreader {
public:
    optionreader(const value& v, std::string_view form, std::span<const option> known);
    // Moves to the next option; false after the last.
    bool next();
    // The option reached: its place in known, and its VALUE ("" for one alone).
    std::size_t which() const { return at; }
    std::string_view arg() const { return val; }
    // arg() as decimal() reads it; refuses "NAME must be a decimal number of
    // UNIT from LEAST to MOST" otherwise.
    std::uint32_t number(std::string_view unit, std::uint32_t least, std::uint32_t most) const;
    [[noreturn]] void refuse(std::string_view why) const;

private:
    value v;
    std::string_view form;
    std::span<const option> known;
    std::string_view left;   // the options not yet read, each after its ','
    std::uint64_t seen = 0;  // a bit for each option of known already given
    std::size_t at = 0;
    std::string_view val;
};

}  // namespace roads
