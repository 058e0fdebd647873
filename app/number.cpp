#include "app/number.h"

namespace app {

std::optional<std::uint32_t> number(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool minus = false;
    if (*p == '+' || *p == '-') minus = *p++ == '-';
    std::uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    std::uint32_t v = 0;
    const char* first = p;
    for (;; ++p) {
        std::uint32_t d = 0;
        if (*p >= '0' && *p <= '9') d = static_cast<std::uint32_t>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = static_cast<std::uint32_t>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = static_cast<std::uint32_t>(*p - 'A' + 10);
        else break;
        v = v * base + d;
    }
    if (p == first || *p != '\0') return std::nullopt;
    return minus ? 0U - v : v;
}

}  // namespace app
