#pragma once
// The smallest loop of a tick's two port accesses, on a machine given.

#include <cstddef>
#include <cstdint>

#include "roads/common/os.h"

namespace bench {

// One outb of bytes[i] to the data register, then one inb of the status
// register into status[i], for each of the n ticks.
void bareloop(roads::os& port, const std::uint8_t* bytes, std::uint8_t* status, std::size_t n);

}  // namespace bench
