#pragma once
// The backup of the chip that --program and --erase keep before their first
// write: the image as the chip held it, in a file of its own that nothing
// overwrites.

#include <cstdint>
#include <ctime>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/geometry.h"
#include "files/disk.h"

namespace image {

// The folder of the backups: $XDG_STATE_HOME/eepio/backups when
// XDG_STATE_HOME is an absolute path (a relative one is ignored, as the
// base directory rules say), else $HOME/.local/state/eepio/backups; empty
// when neither is set.
std::string backupfolder(const char* xdgstatehome, const char* home);

// Writes the image b of the chip g into a new file in folder, named by the
// local date and time and the chip (2027-01-02-010203-93c66.bin, then -2,
// -3, ... before .bin when that name is taken), making the folder and its
// parents (mode 0700) where they are missing. The file is written as a save
// replaces an image (files/replace.h): whole or not at all, flushed to the
// disk with its folder; an existing file is never replaced. Every
// file-system call, the folders' too, goes through d. Returns its path.
// Throws image::error naming the folder, or the file, and the reason.
std::string backup(const std::string& folder, const chip::geometry& g, std::span<const std::uint8_t> b,
                   std::time_t when, files::disk& d = files::realdisk());

// A backup as its name tells it: 2027-01-02-010203-93c66-2.bin is of a
// 93c66, taken at 2027-01-02 01:02:03, the second of that second.
struct backupname {
    std::string stamp;  // "2027-01-02-010203"
    int second = 1;     // 1, or the N of -N
    std::string chip;   // the family word, as chip::find takes it
    // "2027-01-02 01:02:03"
    std::string time() const;
    // Taken earlier by the name, as the clock of the zone it was taken in
    // read.
    bool operator<(const backupname& o) const { return stamp != o.stamp ? stamp < o.stamp : second < o.second; }
};

// What the file name (its last part) tells of a backup; nothing for a name
// that is not one a backup is given.
std::optional<backupname> parsebackup(std::string_view filename);

// A backup in the folder: its path, its name, its size, the CRC-32 of its
// bytes (as zlib and PNG reckon it) and when it was written (its
// modification time, in nanoseconds since the epoch).
struct kept {
    std::string path;
    backupname name;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    std::int64_t written = 0;
};

// The backups in folder, oldest first by the time each was written, not by
// the local time of its name, which goes back when the time zone changes or
// summer time ends; those written at the same time in the order of their
// names. Files whose names are not those of backups are left out. None when the folder is not there. Throws
// image::error naming the folder or the file that cannot be read.
std::vector<kept> backups(const std::string& folder);

// The CRC-32 of b.
std::uint32_t crc32(std::span<const std::uint8_t> b);

}  // namespace image
