#pragma once
// The backup of the chip that --program and --erase keep before their first
// write: the image as the chip held it, in a file of its own that nothing
// overwrites.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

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

}  // namespace image
