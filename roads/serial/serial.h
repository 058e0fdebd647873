#pragma once
// A serial port as the roads over one (the arduino road) use it: opened
// alone, raw at a rate, its modem lines, and writes and reads that wait at
// most so long; and the machine's own, on Linux.

#include <cstddef>
#include <cstdint>
#include <string>

namespace roads {

// The calls a road makes on a serial port, as the system answers them (-1
// with errno set on failure), so that tests may stand in for a port.
class serialcalls {
public:
    virtual ~serialcalls() = default;
    virtual int open(const std::string& path) = 0;  // read and write, no controlling terminal
    // Raw bytes, 8 data bits, no parity, one stop bit, at baud.
    virtual int configure(int fd, unsigned baud) = 0;
    // DTR and RTS raised (true) or dropped; ENOTTY where the port has no
    // modem lines (a pseudo-terminal).
    virtual int modem(int fd, bool raised) = 0;
    // Throws away what has come in and not been read.
    virtual int flushin(int fd) = 0;
    // All n bytes, waiting at most ms for room; -1 (ETIMEDOUT when late).
    virtual int write(int fd, const std::uint8_t* bytes, std::size_t n, int ms) = 0;
    // What has come, up to n bytes, waiting at most ms for the first: the
    // count, 0 when nothing came, -1 on failure (EIO once the port is gone).
    virtual long read(int fd, std::uint8_t* bytes, std::size_t n, int ms) = 0;
    virtual void close(int fd) = 0;
    virtual void pause(int ms) = 0;
};

// Whether a Linux serial port runs at baud: 9600 to 2000000, at the rates
// termios names.
bool takesrate(unsigned baud);

// The machine's own (Linux termios); only the front end's wiring
// (roads/roads.h) and the tests that drive a real serial port reach for it.
serialcalls& realserial();

}  // namespace roads
