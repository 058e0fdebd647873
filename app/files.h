#pragma once
// The files one command writes besides the port: the trace, the simulated
// chip's file and transcript, the image of s or l. Two names for one file
// would have one clobber the other.

#include <optional>
#include <string>
#include <vector>

namespace app {

struct filerole {
    std::string what;  // how the message calls it ("the image file")
    std::string path;
};

// The line that refuses the first two names that are one file: the same
// device and inode where the file exists (for a name of one of the
// caller's descriptors, /dev/fd/3, the file it is open on), the same path
// with every link followed where it does not yet. Nothing when all differ.
// Touches no file.
std::optional<std::string> clash(const std::vector<filerole>& files);

}  // namespace app
