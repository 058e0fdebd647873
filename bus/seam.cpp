/*
 * Slow-path growth of a run's storage, and the errno wording for faults.
 */
#include "bus/seam.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace bus {

void tickrun::grow(std::size_t k) {
    // From room 0, k = 268 gives 268; then k = 300 gives 792.
    room = std::max(k, room * 2 + 256);
    line.resize(room);
    stat.resize(room);
}

void tickrun::growmarks() {
    markroom = markroom * 2 + 64;
    marked.resize(markroom);
}

std::string reason(int err) {
    std::string text = std::strerror(err);
    // tolower is undefined for negative chars.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace bus
