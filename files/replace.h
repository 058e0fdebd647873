#pragma once
// A file replaced whole or not at all.

#include <cstddef>
#include <string>

#include "files/disk.h"

namespace files {

// A file that takes the place of path in one rename, so that path holds
// either what it held or all of the new contents, whatever happens: a
// failure, a signal, kill -9, a power cut. The new contents go into a
// temporary file ".eepio-WHO-XXXXXX" in path's folder, which is removed
// when this goes out of scope unless it was committed. path is never
// opened for writing.
class newfile {
public:
    explicit newfile(disk& on = realdisk()) : d(on) {}
    newfile(const newfile&) = delete;
    newfile& operator=(const newfile&) = delete;
    ~newfile();
    // Creates the temporary file beside path (a path that is not a link);
    // returns 0 or errno: EPERM when the rename could not take the place of
    // path (a file of another user's in a sticky folder), EBUSY when path is
    // a mount point (a file bind-mounted over it), which no rename replaces.
    int create(const std::string& path, const char* who);
    // Writes the n bytes at b into the temporary file, flushes it to the
    // disk, gives it path's permission bits (or those of a new file), then
    // renames it over path and flushes the folder. With replace false, a
    // path that exists by then is left alone and EEXIST returned. Returns 0
    // or errno; on a failure before the rename (placed() false) the
    // temporary file is gone and path untouched, after it only the folder
    // could not be flushed.
    int commit(const void* b, std::size_t n, bool replace = true);
    // Whether path holds the new contents.
    bool placed() const { return moved; }
    // The device and inode of the new file once create() has made it (0
    // before), by which a caller tells it from a file that took its place.
    dev_t device() const { return dev; }
    ino_t inode() const { return ino; }

private:
    disk& d;
    std::string path, tmp;
    dev_t dev = 0;
    ino_t ino = 0;
    int f = -1;  // the temporary file until commit() closes it
    bool moved = false;
};

}  // namespace files
