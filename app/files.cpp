#include "app/files.h"

#include "files/path.h"

namespace app {

std::optional<std::string> clash(const std::vector<filerole>& files) {
    std::vector<files::identity> ids;
    for (const filerole& f : files) ids.push_back(files::identify(f.path));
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
