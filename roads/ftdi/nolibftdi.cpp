// The FTDI road where eepio was built without libftdi1: it says so when it
// is named.

#include "roads/ftdi/ftdi.h"

namespace roads {

std::shared_ptr<fticalls> libftdicalls() { return nullptr; }

}  // namespace roads
