#include "app/open.h"

#include <cstdio>
#include <string>
#include <utility>

#include "roads/roads.h"

namespace app {

choice choose(const char* value, std::string_view as, const chip::geometry* named) {
    port::opening how = port::choose(value, as, named);
    choice c;
    for (port::opening::file& f : how.files) c.files.push_back({std::move(f.what), std::move(f.path)});
    c.open = [open = std::move(how.open)](port::machine& m) {
        return open(m, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    };
    return c;
}

std::unique_ptr<port::seam> openseam(const char* value, port::machine& m) { return choose(value).open(m); }

std::unique_ptr<port::seam> openseam(const char* value) { return openseam(value, port::itself()); }

}  // namespace app
