#pragma once
// File descriptors for the files the program writes besides the port: the
// image, the simulated chip's cells and transcript, the trace; and which
// descriptors the caller handed the program when it started.

#include <cstddef>
#include <string_view>

#include "files/disk.h"
#include "files/stop.h"

namespace files {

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
int writeall(int f, const void* b, std::size_t n, disk& d = realdisk(), stopflag stop = nullptr);

// The standard descriptors that were closed when the program started and
// hold /dev/null in their places (bit n for descriptor n), so that no file
// opened later takes one of them.
extern int nulled;

// Notes the descriptors that are open when the program starts; called
// before it opens any file but the /dev/null of nulled.
void notestart();

// Whether descriptor n was open when the program started: neither closed
// nor one that /dev/null holds. Without notestart(), whether it is open now.
bool openatstart(int n);

// A descriptor of the program's own (close-on-exec) on the caller's
// descriptor n, which a name of it reaches, for writing (writing true) or
// for reading: the file is used through it, at its offset, never opened
// anew or emptied. -1 with errno set when there is none: ENOENT when n was
// not open at the start, EBADF when it is not open that way.
int caller(int n, bool writing);

// A descriptor's number as /proc shows it (no sign, no leading 0), or -1
// for any other text.
int fdnumber(std::string_view s);

}  // namespace files
