// The USB libraries' calls where eepio was built without them: the roads
// that need them say so when they are named.

#include "port/ch341a.h"
#include "port/ftdi.h"

namespace port {

#ifndef EEPIO_LIBUSB
std::unique_ptr<ch341calls> libusbch341a() { return nullptr; }
#endif

#ifndef EEPIO_LIBFTDI
std::unique_ptr<fticalls> libftdicalls() { return nullptr; }
#endif

}  // namespace port
