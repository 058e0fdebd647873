#include "image/dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace image {

std::string hexdump(std::span<const std::uint8_t> b) {
    std::string out;
    char line[96];
    bool skipping = false;
    for (std::size_t at = 0; at < b.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, b.size() - at);
        // Only a whole line repeats: a short last one is always shown.
        if (at >= 16 && n == 16 && std::memcmp(b.data() + at, b.data() + at - 16, 16) == 0) {
            if (!skipping) out += "*\n";
            skipping = true;
            continue;
        }
        skipping = false;
        int k = std::snprintf(line, sizeof line, "%08zx  ", at);
        for (std::size_t i = 0; i < 16; ++i) {
            if (i < n) k += std::snprintf(line + k, sizeof line - static_cast<std::size_t>(k), "%02x ", b[at + i]);
            else k += std::snprintf(line + k, sizeof line - static_cast<std::size_t>(k), "   ");
            if (i == 7) line[k++] = ' ';
        }
        line[k++] = ' ';
        line[k++] = '|';
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t c = b[at + i];
            line[k++] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
        }
        line[k++] = '|';
        line[k++] = '\n';
        out.append(line, static_cast<std::size_t>(k));
    }
    if (!b.empty()) {
        std::snprintf(line, sizeof line, "%08zx\n", b.size());
        out += line;
    }
    return out;
}

}  // namespace image
