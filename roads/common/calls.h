#pragma once
// The ioctls of the ticks: the kernel's own, called inline in a seam's loop
// over a run, or those of a stand-in machine. A seam to a real device is a
// template over one of the two, chosen when it opens by whether its os says
// it is the kernel (os::kernel), so that the kernel's loop makes no virtual
// call.

#include <sys/ioctl.h>

#include "roads/common/os.h"

namespace roads {

struct kernelcalls {
    explicit kernelcalls(os&) {}
    static int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
};

struct standincalls {
    explicit standincalls(os& s) : sys(s) {}
    int ioctl(int fd, unsigned long request, void* arg) { return sys.ioctl(fd, request, arg); }
    os& sys;
};

}  // namespace roads
