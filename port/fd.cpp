#include "port/fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

int writeall(int f, const void* b, std::size_t n, disk& d, const volatile std::sig_atomic_t* stop) {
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

namespace {

std::string folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One step along a chain of links: at becomes what the link at names, or
// false when at is no link.
bool hop(std::string& at) {
    std::vector<char> buf(PATH_MAX);
    ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
    std::string to(buf.data(), static_cast<std::size_t>(n));
    at = to.starts_with('/') || at.find('/') == std::string::npos ? to : folder(at) + "/" + to;
    return true;
}

bool samefile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the process may override a file's owner (CAP_FOWNER).
bool fowner() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &head, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// 0 when a rename may take the place of path, else EPERM: in a sticky
// folder (/tmp) a file that is neither ours nor in a folder of ours can be
// replaced only with CAP_FOWNER, however its mode reads. Known now, before
// the first tick, rather than when the rename is refused at the end.
int replaceable(const std::string& path) {
    struct stat st {}, dir {};
    if (::stat(path.c_str(), &st) != 0 || ::stat(folder(path).c_str(), &dir) != 0) return 0;
    if (!(dir.st_mode & S_ISVTX) || st.st_uid == ::geteuid() || dir.st_uid == ::geteuid() || fowner()) return 0;
    return EPERM;
}

// Whether path is the root of a mount: a file bind-mounted over it, or a
// file system's root. The kernel says so since Linux 5.8; before, only a
// mount of another file system than the folder's shows.
bool mountpoint(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat st {}, dir {};
    return ::stat(path.c_str(), &st) == 0 && ::stat(folder(path).c_str(), &dir) == 0 && st.st_dev != dir.st_dev;
}

}  // namespace

// As many links as the kernel follows in one lookup.
constexpr int maxhops = 40;

std::optional<std::string> follow(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hop(at); ++hops) {
        if (hops == maxhops) return std::nullopt;
    }
    return at;
}

int nulled = 0;

namespace {

bool noted = false;
std::vector<int> atstart;  // sorted

// A descriptor's number as /proc shows it (no sign, no leading 0), or -1.
int number(std::string_view s) {
    int n = -1;
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return -1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() && n >= 0 ? n : -1;
}

}  // namespace

void notestart() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;  // no /proc: no name reaches a descriptor
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        int n = number(e->d_name);
        if (n >= 0 && n != own) atstart.push_back(n);
    }
    ::closedir(d);
    std::sort(atstart.begin(), atstart.end());
    noted = true;
}

int fdnamed(const std::string& path) {
    // The process's descriptors as /dev/fd, /proc/self/fd and the one
    // thread's /proc/thread-self/fd show them.
    struct stat own {}, thread {};
    bool hasown = ::stat("/proc/self/fd", &own) == 0;
    bool hasthread = ::stat("/proc/thread-self/fd", &thread) == 0;
    if (!hasown && !hasthread) return -1;
    std::string at = path;
    for (int hops = 0; hops <= maxhops; ++hops) {
        std::size_t slash = at.rfind('/');
        int n = number(slash == std::string::npos ? at : std::string_view(at).substr(slash + 1));
        struct stat in {};
        if (n >= 0 && ::stat(folder(at).c_str(), &in) == 0 &&
            ((hasown && samefile(in, own)) || (hasthread && samefile(in, thread))))
            return n;
        if (!hop(at)) return -1;
    }
    return -1;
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

bool closedfd(const std::string& path) {
    int n = fdnamed(path);
    return n >= 0 && !openatstart(n);
}

newfile::~newfile() {
    if (f >= 0) d.close(f);
    if (!tmp.empty()) d.unlink(tmp.c_str());
}

int newfile::create(const std::string& p, const char* who) {
    path = p;
    if (int e = replaceable(p)) return e;
    if (mountpoint(p)) return EBUSY;
    std::string name = folder(p) + "/.eepio-" + who + "-XXXXXX";
    f = d.mkstemp(name.data());
    if (f < 0) return errno;
    tmp = name;
    if (struct stat st {}; ::fstat(f, &st) == 0) {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    return 0;
}

int newfile::commit(const void* b, std::size_t n, bool replace) {
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int e = writeall(f, b, n, d);
    if (e == 0 && d.fchmod(f, mode) != 0) e = errno;
    if (e == 0 && d.fsync(f) != 0) e = errno;
    if (d.close(std::exchange(f, -1)) != 0 && e == 0) e = errno;
    if (e == 0 && replace && d.rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e == 0 && !replace && d.link(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) return e;
    if (!replace) d.unlink(tmp.c_str());
    tmp.clear();
    moved = true;
    // The rename is durable only once the folder is on the disk too.
    int dir = d.open(folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    e = d.fsync(dir) != 0 ? errno : 0;
    d.close(dir);
    return e;
}

}  // namespace port
