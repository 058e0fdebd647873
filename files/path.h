#pragma once
// What a file name reaches: the end of its chain of links, or one of the
// caller's descriptors (/dev/stdout, /dev/fd/3, /proc/self/fd/4).

#include <optional>
#include <string>

#include <sys/types.h>

namespace files {

// The folder that holds path: "." for a name without a slash, "/" for a
// name in the root.
std::string folder(const std::string& path);

// The file path names once its symbolic links are followed: path itself
// when it is not a link, else the end of the chain, which need not exist.
// Nothing when the chain is longer than the kernel follows in one name:
// its end would be a link in the middle of it.
std::optional<std::string> follow(const std::string& path);

// The descriptor of this process that path reaches through its links
// (/dev/stdout, /dev/fd/3, /proc/self/fd/4, a link to one of them), or -1
// when it reaches none.
int fdnamed(const std::string& path);

// True when path reaches a descriptor that was not open when the program
// started: for the user it is closed (not the empty /dev/null that holds
// the place of a standard one), and by now it may be one of the program's
// own files.
bool closedfd(const std::string& path);

// The file a name reaches, to tell two names for one file: the device and
// inode where the file exists (for a name of one of the caller's
// descriptors, /dev/fd/3, the file it is open on), the path with every link
// followed where it does not yet. Equal only when both reach a file and it
// is the same one.
struct identity {
    bool none = false;  // no file: the command refuses the name when it opens it
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;  // for a file that does not exist yet

    bool operator==(const identity& o) const {
        if (none || o.none || exists != o.exists) return false;
        return exists ? dev == o.dev && ino == o.ino : resolved == o.resolved;
    }
};

// What path reaches. Touches no file.
identity identify(const std::string& path);

}  // namespace files
