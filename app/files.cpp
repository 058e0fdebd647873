#include "app/files.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "files/fd.h"
#include "files/path.h"

namespace app {
namespace {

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

identity identify(const std::string& path) {
    identity id;
    struct stat st {};
    // One of the caller's descriptors is the file it is open on; one that
    // was not open at the start is none, whatever the program opens later
    // under its number.
    int n = files::fdnamed(path);
    bool known = n >= 0 ? files::openatstart(n) && ::fstat(n, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    if (known) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::optional<std::string> end = files::follow(path);
    if (n >= 0 || !end) {
        id.none = true;
        return id;
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(*end, ec), ec);
    id.resolved = ec ? path : p.lexically_normal().string();
    return id;
}

}  // namespace

std::optional<std::string> clash(const std::vector<named>& files) {
    std::vector<identity> ids;
    for (const named& f : files) ids.push_back(identify(f.path));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (ids[i] == ids[j])
                return files[i].what + " " + files[i].path + " and " + files[j].what + " " + files[j].path +
                       " are the same file: give each its own file";
        }
    }
    return std::nullopt;
}

}  // namespace app
