#include "chip/stop.h"

namespace chip {

volatile std::sig_atomic_t stopsignal = 0;

}  // namespace chip
