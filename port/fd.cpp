#include "port/fd.h"

#include <cerrno>

#include <unistd.h>

namespace port {

fd::~fd() {
    if (n >= 0) ::close(n);
}

int fd::close() {
    int r = ::close(n);
    n = -1;
    return r;
}

int writeall(int f, const void* b, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        ssize_t r = ::write(f, static_cast<const char*>(b) + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        put += static_cast<std::size_t>(r);
    }
    return 0;
}

}  // namespace port
