#pragma once
// The Linux GPIO character device as a way to the chip: four lines of one
// gpiochip (a Raspberry Pi's header pins, a USB GPIO bridge), CS, SK and DI
// driven and DO read through the kernel's uAPI v2, one set and one get per
// tick.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "port/os.h"
#include "port/seam.h"

namespace port {

// What EEPIO_PORT=gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:CHIP] asks
// for.
struct gpiowanted {
    // The lines of CS, SK, DI and DO, in that order, each a line offset
    // (decimal digits) or a line name; empty: the line of a Raspberry Pi's
    // SPI0 pin for it, found by its name.
    std::array<std::string, 4> lines;
    // The gpiochip's device path; empty: the one gpiochip in /dev that has
    // all four lines.
    std::string chip;
};

// Whether value names the GPIO road: "gpio" alone, or followed by ',' or ':'.
bool isgpio(std::string_view value);

// Reads a value isgpio accepts. Each option at most once, none empty or
// unknown, no two naming the same line, a path after ':'. Throws
// port::fault naming the value, what is wrong and the accepted form.
gpiowanted parsegpio(std::string_view value);

// Finds the chip and its lines, takes all four in one request (consumer
// "eepio"; CS, SK and DI outputs starting low, DO an input with the
// pull-up asked for) and returns the seam: one GPIO_V2_LINE_SET_VALUES_IOCTL
// (CS, SK and DI together) and one GPIO_V2_LINE_GET_VALUES_IOCTL (DO, into
// status bit 5) per tick. finish() and the destructor drive CS and SK low and
// then release the lines; after a failed set or get nothing more is sent,
// and the lines are only released. Throws port::fault with one line naming
// the chip, the reason and what to do when the chip or a line cannot be had.
// When the chip refuses the pull-up, the lines are taken without it and
// warning says so (empty otherwise), for the caller to print.
std::unique_ptr<seam> opengpio(const gpiowanted& wanted, std::string& warning, os& sys = realos());

}  // namespace port
