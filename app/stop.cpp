#include "app/stop.h"

namespace app {

volatile std::sig_atomic_t stopsignal = 0;

}  // namespace app
