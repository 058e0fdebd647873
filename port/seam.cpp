#include "port/seam.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace port {

void tickrun::grow(std::size_t k) {
    line.resize(std::max(k, line.size() * 2 + 256));
    stat.resize(line.size());
}

void tickrun::growmarks() { want.resize(want.size() * 2 + 64); }

std::string reason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace port
