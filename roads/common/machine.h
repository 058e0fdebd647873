#pragma once
// The machine a road runs on, passed to it when it opens: its system calls
// (os) and the calls of the USB libraries (usbfactory). The front end passes
// the machine itself (roads/roads.h); tests pass stand-ins.

#include <memory>

#include "roads/common/os.h"

namespace roads {

class ch341calls;   // roads/ch341a/ch341a.h
class fticalls;     // roads/ftdi/ftdi.h
class serialcalls;  // roads/serial/serial.h

// What a machine gives a road over a USB bridge: its library's calls, or
// none (a machine with no USB to look on).
template <class calls>
struct usbcalls {
    std::shared_ptr<calls> io;
    // The machine itself, in an eepio built without the library: the road
    // refuses when it is named, and is not looked for when it is not.
    bool builtwithout = false;
};

// The USB library calls of the roads over bridges, made as a road opens.
// A machine without USB has none.
class usbfactory {
public:
    virtual ~usbfactory() = default;
    virtual usbcalls<ch341calls> ch341a() { return {}; }
    virtual usbcalls<fticalls> ftdi() { return {}; }
};

// The machine a road runs on: its system calls, its USB, and the calls of
// its serial ports (none on a stand-in that has none).
class machine : public os, public usbfactory {
public:
    virtual serialcalls* serial() { return nullptr; }
};

}  // namespace roads
