#include "image/backup.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "bus/seam.h"
#include "files/replace.h"
#include "image/file.h"

namespace image {
namespace {

// Makes path and the folders above it, 0 or errno.
int makefolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (int e = makefolders(path.substr(0, slash))) return e;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::string backupfolder(const char* xdgstatehome, const char* home) {
    if (xdgstatehome && xdgstatehome[0] == '/') return std::string(xdgstatehome) + "/eepio/backups";
    // A relative HOME is ignored as a relative XDG_STATE_HOME is: the
    // backups would go wherever the command was run.
    if (home && home[0] == '/') return std::string(home) + "/.local/state/eepio/backups";
    return {};
}

std::string backup(const std::string& folder, const chip::geometry& g, std::span<const std::uint8_t> b,
                   std::time_t when, files::disk& d) {
    if (folder.empty())
        throw error("cannot write a backup of the chip: neither XDG_STATE_HOME nor HOME is set to an absolute path");
    if (int e = makefolders(folder))
        throw error("cannot write a backup of the chip in " + folder + ": " + bus::reason(e));
    std::tm t{};
    if (!::localtime_r(&when, &t)) t = std::tm{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &t);
    const std::string stem = folder + "/" + stamp + "-" + std::string(g.name);
    for (int n = 1;; ++n) {
        std::string path = stem;
        if (n > 1) path.append(1, '-').append(std::to_string(n));
        path.append(".bin");
        files::newfile out(d);
        int e = out.create(path, "backup");
        if (e == 0) e = out.commit(b.data(), b.size(), false);
        if (e == EEXIST && n < 1000) continue;  // another backup of the same second
        if (e && out.placed())
            throw error(path + " holds the backup, but its folder could not be flushed to the disk: " + bus::reason(e));
        if (e) throw error("cannot write a backup of the chip in " + folder + ": " + bus::reason(e));
        return path;
    }
}

}  // namespace image
