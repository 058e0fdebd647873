#include "roads/serial/serial.h"

#include <cerrno>
#include <chrono>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace roads {
namespace {

using clock = std::chrono::steady_clock;

speed_t speedof(unsigned baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return B0;
    }
}

class linuxserial final : public serialcalls {
public:
    // Only one program at a time: another eepio's hello would drop the lines
    // under this one's run. flock keeps out another eepio (root too),
    // TIOCEXCL any other opener but root.
    int open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) < 0 || ::ioctl(fd, TIOCEXCL) < 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    int configure(int fd, unsigned baud) override {
        termios t{};
        if (tcgetattr(fd, &t) < 0) return -1;
        kept[fd] = t;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (cfsetispeed(&t, speedof(baud)) < 0 || cfsetospeed(&t, speedof(baud)) < 0) return -1;
        return tcsetattr(fd, TCSANOW, &t);
    }
    int modem(int fd, bool raised) override {
        int bits = TIOCM_DTR | TIOCM_RTS;
        return ::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
    }
    int flushin(int fd) override { return tcflush(fd, TCIFLUSH); }
    int write(int fd, const std::uint8_t* bytes, std::size_t n, int ms) override {
        const auto end = clock::now() + std::chrono::milliseconds(ms);
        while (n > 0) {
            const ssize_t k = ::write(fd, bytes, n);
            if (k > 0) {
                bytes += k;
                n -= static_cast<std::size_t>(k);
                continue;
            }
            if (k < 0 && errno != EAGAIN && errno != EINTR) return -1;
            if (clock::now() >= end) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return 0;
    }
    long read(int fd, std::uint8_t* bytes, std::size_t n, int ms) override {
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            const int k = ::poll(&p, 1, ms);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) return -1;
            if (k == 0) return 0;
            break;
        }
        const ssize_t got = ::read(fd, bytes, n);
        if (got < 0) return -1;
        if (got == 0) {  // a hang-up: the port is gone
            errno = EIO;
            return -1;
        }
        return got;
    }
    // A pseudo-terminal keeps its tty while its other end is open: its
    // exclusive use is given up, or no one but root could open it again.
    // Its settings go back as they were, so that a terminal named by
    // mistake is not left raw, and the next program finds the port as it
    // left it.
    void close(int fd) override {
        if (auto k = kept.find(fd); k != kept.end()) {
            ::tcsetattr(fd, TCSANOW, &k->second);
            kept.erase(k);
        }
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    void pause(int ms) override { ::usleep(static_cast<useconds_t>(ms) * 1000U); }

private:
    std::map<int, termios> kept;  // each open port's settings before configure
};

}  // namespace

bool takesrate(unsigned baud) { return speedof(baud) != B0; }

serialcalls& realserial() {
    static linuxserial s;
    return s;
}

}  // namespace roads
