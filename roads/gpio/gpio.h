#pragma once
// The Linux GPIO character device as a way to the chip: four lines of one
// gpiochip (a Raspberry Pi's header pins, a USB GPIO bridge), CS, SK and DI
// driven and DO read through the kernel's uAPI v2, one set and one get per
// tick.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "bus/seam.h"
#include "roads/common/os.h"
#include "roads/common/value.h"

namespace roads {

// What EEPIO_PORT=gpio[,cs=LINE][,sk=LINE][,di=LINE][,do=LINE][:CHIP] asks
// for.
struct gpiochoice {
    // The lines of CS, SK, DI and DO, in that order, each a line offset
    // (decimal digits) or a line name; empty: the line of a Raspberry Pi's
    // SPI0 pin for it, found by its name.
    std::array<std::string, 4> lines;
    // The gpiochip's device path (v.rest); empty: the one gpiochip in /dev
    // that has all four lines.
    std::string chip;
};

// Reads a value whose word is gpio. Each option at most once, none empty or
// unknown, no two naming the same line, a path after ':'. Throws
// bus::fault naming the value, what is wrong and the accepted form.
gpiochoice parsegpio(const value& v);

// Called when the gpiochip turns the pull-up on DO away and the lines are
// taken without it: the chip's path, DO's line as refusals name it ("line 9
// (SPI_MISO)"), and the chip's reason.
using nopullup = std::function<void(const std::string& chip, const std::string& line, const std::string& reason)>;

// Finds the chip and its lines, takes all four in one request (consumer
// "eepio"; CS, SK and DI outputs starting low, DO an input with the
// pull-up asked for) and returns the seam: one GPIO_V2_LINE_SET_VALUES_IOCTL
// (CS, SK and DI together) and one GPIO_V2_LINE_GET_VALUES_IOCTL (DO, into
// status bit 5) per tick. finish() and the destructor drive CS and SK low and
// then release the lines; after a failed set or get nothing more is sent,
// and the lines are only released. Throws bus::fault with one line naming
// the chip, the reason and what to do when the chip or a line cannot be had.
// When the chip refuses the pull-up, the lines are taken without it and
// onnopullup is called before the seam is returned.
std::unique_ptr<bus::seam> opengpio(const gpiochoice& choice, const nopullup& onnopullup, os& sys);

}  // namespace roads
