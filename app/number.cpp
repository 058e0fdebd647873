#include "app/number.h"

namespace app {

std::uint32_t number(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool minus = false;
    if (*p == '+' || *p == '-') minus = *p++ == '-';
    std::uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10U + static_cast<std::uint32_t>(*p - '0');
    return minus ? 0U - v : v;
}

}  // namespace app
