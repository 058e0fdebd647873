#include "files/path.h"

#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "files/fd.h"

namespace files {

std::string folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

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

int fdnamed(const std::string& path) {
    // The process's descriptors as /dev/fd, /proc/self/fd and the one
    // thread's /proc/thread-self/fd show them.
    struct stat own {
    }, thread{};
    bool hasown = ::stat("/proc/self/fd", &own) == 0;
    bool hasthread = ::stat("/proc/thread-self/fd", &thread) == 0;
    if (!hasown && !hasthread) return -1;
    std::string at = path;
    for (int hops = 0; hops <= maxhops; ++hops) {
        std::size_t slash = at.rfind('/');
        int n = fdnumber(slash == std::string::npos ? at : std::string_view(at).substr(slash + 1));
        struct stat in {};
        if (n >= 0 && ::stat(folder(at).c_str(), &in) == 0 &&
            ((hasown && samefile(in, own)) || (hasthread && samefile(in, thread))))
            return n;
        if (!hop(at)) return -1;
    }
    return -1;
}

bool closedfd(const std::string& path) {
    int n = fdnamed(path);
    return n >= 0 && !openatstart(n);
}

identity identify(const std::string& path) {
    identity id;
    struct stat st {};
    // One of the caller's descriptors is the file it is open on; one that
    // was not open at the start is none, whatever the program opens later
    // under its number.
    int n = fdnamed(path);
    bool known = n >= 0 ? openatstart(n) && ::fstat(n, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    if (known) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::optional<std::string> end = follow(path);
    if (n >= 0 || !end) {
        id.none = true;
        return id;
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(*end, ec), ec);
    id.resolved = ec ? path : p.lexically_normal().string();
    return id;
}

}  // namespace files
