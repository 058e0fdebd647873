#include "files/replace.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/fd.h"
#include "files/path.h"

namespace files {
namespace {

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
    struct stat st {
    }, dir{};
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
    struct stat st {
    }, dir{};
    return ::stat(path.c_str(), &st) == 0 && ::stat(folder(path).c_str(), &dir) == 0 && st.st_dev != dir.st_dev;
}

}  // namespace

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
    if (struct stat st{}; ::fstat(f, &st) == 0) {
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

}  // namespace files
