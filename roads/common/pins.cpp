/*
 * Tries each pair of the four pin options once and throws through refuse at the first clash, so a
 * return means that same found no two lines on one pin.
 */
#include "roads/common/pins.h"

namespace roads {

void refuseclash(const value& v, std::string_view form, const std::function<bool(std::size_t, std::size_t)>& same,
                 const std::function<std::string(std::size_t, std::size_t)>& what) {
    for (std::size_t i = 0; i < pinoptions.size(); ++i) {
        for (std::size_t j = i + 1; j < pinoptions.size(); ++j) {
            if (same(i, j))
                refuse(v, form,
                       std::string(pinoptions[i].name) + " and " + std::string(pinoptions[j].name) + what(i, j));
        }
    }
}

}  // namespace roads
