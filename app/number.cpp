#include "app/number.h"

namespace app {
namespace {

// The text read by the one rule: whether it is a number, its value modulo
// 2^32, and its value held at most at 2^40 in size, for a range check.
struct reading {
    bool ok = false;
    std::uint32_t wrapped = 0;
    std::int64_t held = 0;
};

constexpr std::int64_t most = std::int64_t{1} << 40;

reading readtext(const char* text) {
    reading r;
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
    std::int64_t size = 0;
    const char* first = p;
    for (;; ++p) {
        std::uint32_t d = 0;
        if (*p >= '0' && *p <= '9') d = static_cast<std::uint32_t>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = static_cast<std::uint32_t>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = static_cast<std::uint32_t>(*p - 'A' + 10);
        else break;
        v = v * base + d;
        if (size < most) size = size * base + d;
        if (size > most) size = most;
    }
    if (p == first || *p != '\0') return r;
    r.ok = true;
    r.wrapped = minus ? 0U - v : v;
    r.held = minus ? -size : size;
    return r;
}

}  // namespace

std::optional<std::uint32_t> number(const char* text) {
    const reading r = readtext(text);
    if (!r.ok) return std::nullopt;
    return r.wrapped;
}

std::optional<std::int64_t> exact(const char* text) {
    const reading r = readtext(text);
    if (!r.ok) return std::nullopt;
    return r.held;
}

}  // namespace app
