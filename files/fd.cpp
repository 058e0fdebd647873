#include "files/fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace files {

fd::~fd() {
    if (n >= 0) ::close(n);
}

int fd::close() {
    int r = ::close(n);
    n = -1;
    return r;
}

int writeall(int f, const void* b, std::size_t n, disk& d, stopflag stop) {
    std::size_t put = 0;
    while (put < n) {
        ssize_t r = d.write(f, static_cast<const char*>(b) + put, n - put);
        if (r < 0 && errno == EINTR) {
            if (stop && *stop) return EINTR;
            continue;
        }
        if (r < 0) return errno;
        if (r == 0) return ENOSPC;
        put += static_cast<std::size_t>(r);
        if (put < n && stop && *stop) return EINTR;
    }
    return 0;
}

int nulled = 0;

namespace {

bool noted = false;
std::vector<int> atstart;  // sorted

}  // namespace

int fdnumber(std::string_view s) {
    int n = -1;
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return -1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() && n >= 0 ? n : -1;
}

void notestart() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;  // no /proc: no name reaches a descriptor
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        int n = fdnumber(e->d_name);
        if (n >= 0 && n != own) atstart.push_back(n);
    }
    ::closedir(d);
    std::sort(atstart.begin(), atstart.end());
    noted = true;
}

bool openatstart(int n) {
    if (n <= 2 && (nulled >> n & 1)) return false;
    if (!noted) return ::fcntl(n, F_GETFD) >= 0;
    return std::binary_search(atstart.begin(), atstart.end(), n);
}

int caller(int n, bool writing) {
    if (!openatstart(n)) {
        errno = ENOENT;
        return -1;
    }
    int flags = ::fcntl(n, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_PATH) || (flags & O_ACCMODE) == (writing ? O_RDONLY : O_WRONLY)) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(n, F_DUPFD_CLOEXEC, 0);
}

}  // namespace files
