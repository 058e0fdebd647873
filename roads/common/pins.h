#pragma once
// The options that put the chip's four lines on a road's pins, shared by
// every road that lets the user choose them (gpio's line offsets or names,
// ftdi's bits of the bit-bang byte): cs=, sk=, di=, do=, in the order of
// bus/wire.h's pins.

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "roads/common/value.h"

namespace roads {

inline constexpr std::array<option, 4> pinoptions{{{"cs", true}, {"sk", true}, {"di", true}, {"do", true}}};

// Refuses v when two of the four lines are put on one pin: the first pair
// i < j, in order, for which same(i, j); the refusal is "NAME and NAME" and
// what(i, j) (" name the same line").
void refuseclash(const value& v, std::string_view form, const std::function<bool(std::size_t, std::size_t)>& same,
                 const std::function<std::string(std::size_t, std::size_t)>& what);

}  // namespace roads
