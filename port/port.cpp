#include "port/port.h"

namespace port {

void idlerun(op& o) {
    for (int i = 0; i < runticks; ++i) tick(o, false, false);
}

void selectrun(op& o) {
    for (int i = 0; i < runticks; ++i) tick(o, true, false);
}

void sendbit(op& o, bool b) {
    for (int i = 0; i < slotticks; ++i) tick(o, true, b);
}

bool readbit(op& o) {
    bool bit = false;
    for (int i = 0; i < slotticks; ++i) {
        std::uint8_t indummy = tick(o, true, false);
        if (i == 4) bit = (indummy & dO.mask) != 0;
    }
    return bit;
}

bool waitready(op& o) {
    for (int timeout = 0; timeout < maxpolls; ++timeout) {
        bool ready = false;
        for (int i = 0; i < slotticks; ++i) {
            if (tick(o, true, false) & dO.mask) ready = true;
        }
        if (ready) return true;
    }
    return false;
}

}  // namespace port
