/*
 * Puts what roads::openingof() returns into the front end's own types: the files are moved across,
 * and open() gains a printer that sends each line to standard error.
 */
#include "app/open.h"

#include <cstdio>
#include <string>
#include <utility>

#include "roads/roads.h"

namespace app {

choice choiceof(const char* value, std::string_view as, const chip::geometry* named) {
    roads::opening how = roads::openingof(value, as, named);
    choice c;
    for (roads::opening::file& f : how.files) c.files.push_back({std::move(f.what), std::move(f.path)});
    c.open = [open = std::move(how.open)](roads::machine& m) {
        return open(m, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    };
    return c;
}

}  // namespace app
