#pragma once
// The system calls that the seams to a real port make, behind one class so
// that tests can stand in for the machine. Each call is the system's own and
// answers as it does: -1 with errno set on failure.

#include <cstdint>

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "bus/seam.h"

namespace roads {

// Direct port instructions exist on x86 Linux only.
#if defined(__linux__) && (defined(__i386__) || defined(__x86_64__))
#define EEPIO_PORTIO 1
inline constexpr bool portio = true;
#else
#define EEPIO_PORTIO 0
inline constexpr bool portio = false;
#endif

class os {
public:
    virtual ~os() = default;
    // These are the kernel's own calls: a seam's loop over a run may then
    // make them inline, with no virtual call. A stand-in is not the kernel.
    virtual bool kernel() const { return false; }
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int close(int fd) = 0;
    // ioperm(2); -1 with ENOSYS where portio is false.
    virtual int ioperm(unsigned long from, unsigned long num, int on) = 0;
    // The whole of a small text file such as a /proc entry; nothing when it
    // cannot be read.
    virtual std::optional<std::string> readtext(const std::string& path) = 0;
    // The names in a directory, without "." and ".."; none when it cannot
    // be read.
    virtual std::vector<std::string> entries(const std::string& dir) = 0;
    // The group whose members may open the file at path for reading and
    // writing (its group, when its mode gives the group both): the group's
    // name, or its number when it has none; nothing when the mode does not,
    // or the file cannot be looked at.
    virtual std::optional<std::string> group(const std::string& path) = 0;
    // One port instruction each. Only valid once ioperm has granted the
    // port: without it the processor raises SIGSEGV.
    virtual void outb(std::uint8_t value, std::uint16_t addr) = 0;
    virtual std::uint8_t inb(std::uint16_t addr) = 0;
    // CLOCK_MONOTONIC in nanoseconds, the clock a chip's cycle runs on as
    // the seam sees it (seam::clockns); -1 on a stand-in with no clock of
    // its own.
    virtual std::int64_t nowns() { return -1; }
};

// What to do about a device the user may not open: "join group G and log
// in again" when a group may open it, otherwise.
std::string groupadvice(os& sys, const std::string& path, std::string_view otherwise);

// The kernel's own calls. Only the front end's wiring reaches for them
// (roads/roads.h); a road makes the calls of the os it is given.
os& realos();

}  // namespace roads
