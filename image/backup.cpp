/*
 * Saves a chip's bytes in a file named by time and chip, and later lists such files from the
 * folder. backup() makes the folder, builds a name and tries numbered variants until one is free.
 * backups() goes the other way: it passes each directory entry through parsebackup() and reads
 * only those whose names parse. Both sides depend on one layout of the name, so a change to the
 * stamp, the count or the ending must be made in backup(), parsebackup() and backupname::time()
 * together.
 */
#include "image/backup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/seam.h"
#include "files/replace.h"
#include "image/file.h"

namespace image {
namespace {

// Makes path and the folders above it through d, 0 or errno.
int makefolders(const std::string& path, files::disk& d) {
    struct stat st {};
    // What already exists ends the recursion, and a plain file in the way is told as ENOTDIR.
    if (d.stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = path.find_last_of('/');
    // A slash at position 0 is the root, which needs no making: /a/b recurses on /a and stops
    // there.
    if (slash != std::string::npos && slash > 0) {
        if (int e = makefolders(path.substr(0, slash), d)) return e;
    }
    // EEXIST counts as made: another process may have made the folder since the stat, and for a
    // path ending in a slash, such as /x/, the call above has just made /x.
    if (d.mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::string backupfolder(const char* xdgstatehome, const char* home) {
    if (xdgstatehome && xdgstatehome[0] == '/') return std::string(xdgstatehome) + "/eepio/backups";
    // A relative HOME is ignored as a relative XDG_STATE_HOME is: the
    // backups would go wherever the command was run.
    if (home && home[0] == '/') return std::string(home) + "/.local/state/eepio/backups";
    // The empty string makes backup() throw before it touches the disk.
    return {};
}

std::string backup(const std::string& folder, const chip::geometry& g, std::span<const std::uint8_t> b,
                   std::time_t when, files::disk& d) {
    if (folder.empty())
        throw error("cannot write a backup of the chip: neither XDG_STATE_HOME nor HOME is set to an absolute path");
    if (int e = makefolders(folder, d))
        throw error("cannot write a backup of the chip in " + folder + ": " + bus::reason(e));
    std::tm t{};
    // A time that has no local form still gets its backup, under the stamp of a zeroed tm.
    if (!::localtime_r(&when, &t)) t = std::tm{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &t);
    const std::string stem = folder + "/" + stamp + "-" + std::string(g.name);
    // Each pass takes a fresh newfile for its name. EEXIST from create or commit moves on to the
    // next number, up to -1000, where it is thrown like other failures so that the loop ends.
    for (int n = 1;; ++n) {
        std::string path = stem;
        if (n > 1) path.append(1, '-').append(std::to_string(n));
        path.append(".bin");
        files::newfile out(d);
        int e = out.create(path, "backup");
        if (e == 0) e = out.commit(b.data(), b.size(), false);
        if (e == EEXIST && n < 1000) continue;  // another backup of the same second
        // The file has its name by now, so the error gives its path and not just the folder.
        if (e && out.placed())
            throw error(path + " holds the backup, but its folder could not be flushed to the disk: " + bus::reason(e));
        if (e) throw error("cannot write a backup of the chip in " + folder + ": " + bus::reason(e));
        return path;
    }
}

// Needs the 17 characters parsebackup() stores: on a default backupname the substr from 11 would
// throw std::out_of_range.
std::string backupname::time() const {
    // 2027-01-02-010203
    return stamp.substr(0, 10) + " " + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + ":" + stamp.substr(15, 2);
}

std::optional<backupname> parsebackup(std::string_view filename) {
    if (const std::size_t slash = filename.rfind('/'); slash != std::string_view::npos)
        filename.remove_prefix(slash + 1);
    // YYYY-MM-DD-HHMMSS-chip[-N].bin
    constexpr std::string_view form = "dddd-dd-dd-dddddd-";
    // The form takes 18 characters and .bin 4, so a name needs at least 23. That leaves one or
    // more for the chip and keeps the indexing below in range.
    if (filename.size() <= form.size() + 4 || !filename.ends_with(".bin")) return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = filename[i];
        // Only the shape is checked, not the calendar: a month of 13 passes.
        if (form[i] == 'd' ? c < '0' || c > '9' : c != form[i]) return std::nullopt;
    }
    backupname n;
    n.stamp = std::string(filename.substr(0, form.size() - 1));
    std::string_view rest = filename.substr(form.size(), filename.size() - form.size() - 4);
    // In 93c66-2 the last dash splits off the count 2 and leaves 93c66; with no dash, second stays
    // 1.
    if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos) {
        const std::string_view count = rest.substr(dash + 1);
        // Four digits at most keep stoi from overflowing and still cover the 1000 that backup()
        // can reach.
        if (count.empty() || count.size() > 4 || !std::ranges::all_of(count, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        n.second = std::stoi(std::string(count));
        // The first backup of a second has no number, so -0 and -1 are not names backup() gives.
        if (n.second < 2) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    if (!chip::find(rest)) return std::nullopt;
    n.chip = std::string(rest);
    return n;
}

std::uint32_t crc32(std::span<const std::uint8_t> b) {
    // Built once, on the first call. Each entry is its index after eight one-bit steps: 128 shifts
    // down to 1 in seven, and the eighth gives 0xEDB88320.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // For an empty span this start and the final inversion cancel, giving 0.
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::uint8_t v : b) c = table[(c ^ v) & 0xFFU] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

std::vector<kept> backups(const std::string& folder) {
    std::vector<kept> all;
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        if (errno == ENOENT) return all;
        throw error("cannot read the backups in " + folder + ": " + bus::reason(errno));
    }
    // Closes the directory on the throws inside the loop as well as on the return.
    struct closer {
        DIR* d;
        ~closer() { ::closedir(d); }
    } closing{d};
    while (const dirent* e = ::readdir(d)) {
        std::optional<backupname> n = parsebackup(e->d_name);
        if (!n) continue;
        const std::string path = folder + "/" + e->d_name;
        // A backup is a file eepio wrote: a link or a FIFO of that name is
        // none, and is never followed or waited on.
        const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // With O_NOFOLLOW a link fails to open with ELOOP, and is passed over; other failures end
        // the whole listing.
        if (f < 0 && errno == ELOOP) continue;
        if (f < 0) throw error("cannot read the backup " + path + ": " + bus::reason(errno));
        struct stat st {};
        // The type is asked of the open descriptor, not the path, so it is that of the very file
        // read below.
        if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(f);
            continue;
        }
        std::vector<std::uint8_t> b;
        std::array<std::uint8_t, 4096> chunk{};
        for (;;) {
            const ssize_t got = ::read(f, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // close may change errno, so the reason is kept first.
                const int err = errno;
                ::close(f);
                throw error("cannot read the backup " + path + ": " + bus::reason(err));
            }
            if (got == 0) break;
            b.insert(b.end(), chunk.begin(), chunk.begin() + got);
        }
        ::close(f);
        // The size is counted from the bytes read, not taken from st_size, so it and the CRC
        // describe the same bytes.
        all.push_back({path, *n, static_cast<std::int64_t>(b.size()), crc32(b),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    // By the time each was written: the local time of a name goes back when
    // the time zone changes or summer time ends. Backups of one tick of the
    // file system's clock keep the order of their names.
    std::ranges::sort(all, [](const kept& a, const kept& b) {
        if (a.written != b.written) return a.written < b.written;
        // Names compare by stamp and number alone, so two chips saved in one second can tie; the
        // path then settles the order.
        if (a.name < b.name || b.name < a.name) return a.name < b.name;
        return a.path < b.path;
    });
    return all;
}

}  // namespace image
