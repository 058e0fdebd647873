// The CH341A road where eepio was built without libusb-1.0: it says so when
// it is named.

#include "roads/ch341a/ch341a.h"

namespace roads {

std::shared_ptr<ch341calls> libusbch341a() { return nullptr; }

}  // namespace roads
