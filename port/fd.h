#pragma once
// File descriptors for the files the program writes besides the port: the
// image, the simulated chip's cells and transcript, the trace.

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

#include <sys/types.h>

#include "port/disk.h"

namespace port {

// A file descriptor that is closed when it goes out of scope.
struct fd {
    int n = -1;
    explicit fd(int v = -1) : n(v) {}
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    ~fd();
    // Closes now and returns close's result, as a write's error may show
    // up only here.
    int close();
};

// Writes all n bytes at b, again after an interrupted call; returns 0 or the
// errno of the failure. With stop, a call that a signal cut short (EINTR,
// or fewer bytes than asked) once *stop is set ends it with EINTR: a reader
// that does not read must not keep the program from stopping.
int writeall(int f, const void* b, std::size_t n, disk& d = realdisk(),
             const volatile std::sig_atomic_t* stop = nullptr);

// The file path names once its symbolic links are followed: path itself
// when it is not a link, else the end of the chain, which need not exist.
// Nothing when the chain is longer than the kernel follows in one name:
// its end would be a link in the middle of it.
std::optional<std::string> follow(const std::string& path);

// The standard descriptors that were closed when the program started and
// hold /dev/null in their places (bit n for descriptor n), so that no file
// opened later takes one of them.
extern int nulled;

// Notes the descriptors that are open when the program starts; called
// before it opens any file but the /dev/null of nulled.
void notestart();

// The descriptor of this process that path reaches through its links
// (/dev/stdout, /dev/fd/3, /proc/self/fd/4, a link to one of them), or -1
// when it reaches none.
int fdnamed(const std::string& path);

// Whether descriptor n was open when the program started: neither closed
// nor one that /dev/null holds. Without notestart(), whether it is open now.
bool openatstart(int n);

// A descriptor of the program's own (close-on-exec) on the caller's
// descriptor n, which a name of it reaches, for writing (writing true) or
// for reading: the file is used through it, at its offset, never opened
// anew or emptied. -1 with errno set when there is none: ENOENT when n was
// not open at the start, EBADF when it is not open that way.
int caller(int n, bool writing);

// True when path reaches a descriptor that was not open when the program
// started: for the user it is closed (not the empty /dev/null that holds
// the place of a standard one), and by now it may be one of the program's
// own files.
bool closedfd(const std::string& path);

// A file that takes the place of path in one rename, so that path holds
// either what it held or all of the new contents, whatever happens: a
// failure, a signal, kill -9, a power cut. The new contents go into a
// temporary file ".eepio-WHO-XXXXXX" in path's folder, which is removed
// when this goes out of scope unless it was committed. path is never
// opened for writing.
class newfile {
public:
    explicit newfile(disk& d = realdisk()) : d(d) {}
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

}  // namespace port
