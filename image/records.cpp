#include "image/records.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace image {
namespace {

int hexdigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A line without the white space before and after it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    while (!s.empty() && blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

// The UTF-8 byte-order mark some editors put first.
constexpr std::string_view bom = "\xEF\xBB\xBF";

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

// A character for a message: itself when printable, else its code.
std::string shown(unsigned char c) {
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", c);
    return b;
}

// The fields of one record, from the character after its mark on.
struct record {
    std::vector<std::uint8_t> b;
    std::string fault;  // empty when the digits read as bytes
};

// The digits s as bytes; column is where s begins on its line, from 1.
record bytesof(std::string_view s, std::size_t column) {
    record r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (hexdigit(static_cast<unsigned char>(s[i])) < 0) {
            r.fault = shown(static_cast<unsigned char>(s[i])) + " in column " + std::to_string(i + column) +
                      " is not a hex digit";
            return r;
        }
    }
    if (s.size() % 2) {
        r.fault = "an odd number of hex digits (" + std::to_string(s.size()) + ")";
        return r;
    }
    for (std::size_t i = 0; i < s.size(); i += 2)
        r.b.push_back(static_cast<std::uint8_t>(hexdigit(static_cast<unsigned char>(s[i])) << 4 |
                                                hexdigit(static_cast<unsigned char>(s[i + 1]))));
    return r;
}

// The bytes of an image being filled, each given at most once.
class filling {
public:
    filling(parsed& into, int size) : p(into), lineof(static_cast<std::size_t>(size), 0) {
        p.bytes.assign(static_cast<std::size_t>(size), 0xFF);
    }
    // Gives the n bytes at d from address a on, for line; false (with the
    // fault set) when one is past the end or was given before.
    bool give(std::uint64_t a, const std::uint8_t* d, std::size_t n, int line) {
        const std::uint64_t size = lineof.size();
        if (n && a + n > size) {
            p.how = parsed::fault::beyond;
            p.reason = "address 0x" + hex(static_cast<unsigned>(std::max(a, size)), 4) + " is past the " +
                       std::to_string(size) + " bytes of the image";
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto at = static_cast<std::size_t>(a + i);
            if (lineof[at]) {
                p.how = parsed::fault::syntax;
                p.reason = "the byte at 0x" + hex(static_cast<unsigned>(at), 4) +
                           " is given a second time (first on line " + std::to_string(lineof[at]) + ")";
                return false;
            }
            lineof[at] = line;
            p.bytes[at] = d[i];
            ++p.given;
        }
        return true;
    }

private:
    parsed& p;
    std::vector<int> lineof;  // the line that gave each byte, 0 for none yet
};

// Calls each(line number, line) for every line of text; stops when it
// returns false.
// Lines end in LF, CR LF or CR alone.
template <class F>
void lines(std::span<const std::uint8_t> text, F each) {
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t at = all.starts_with(bom) ? bom.size() : 0;
    int n = 0;
    while (at < all.size()) {
        std::size_t end = all.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = all.size();
        if (!each(++n, trimmed(all.substr(at, end - at)))) return;
        at = end + (all.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

int linecount(std::span<const std::uint8_t> text) {
    int n = 0;
    lines(text, [&](int, std::string_view) { return ++n, true; });
    return n;
}

bool fail(parsed& p, int line, const std::string& reason) {
    p.how = parsed::fault::syntax;
    p.line = line;
    p.reason = reason;
    return false;
}

void readihex(std::span<const std::uint8_t> text, parsed& p, filling& img) {
    std::uint64_t base = 0;
    bool ended = false;
    lines(text, [&](int n, std::string_view s) {
        if (s.empty()) return true;
        if (ended) return fail(p, n, "a record after the end-of-file record");
        if (s[0] != ':') return fail(p, n, "the line does not begin with ':'");
        record r = bytesof(s.substr(1), 2);
        if (!r.fault.empty()) return fail(p, n, r.fault);
        const std::vector<std::uint8_t>& b = r.b;
        if (b.size() < 5) return fail(p, n, "too short for a record (" + std::to_string(b.size()) + " bytes)");
        if (b.size() != b[0] + 5U)
            return fail(
                p, n,
                "the record says " + std::to_string(b[0]) + " data bytes but holds " + std::to_string(b.size() - 5));
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
        const unsigned want = (0x100U - (sum & 0xFFU)) & 0xFFU;
        if (b.back() != want)
            return fail(p, n,
                        "the checksum is " + hex(b.back(), 2) + " where the record's bytes call for " + hex(want, 2));
        const unsigned count = b[0], offset = static_cast<unsigned>(b[1] << 8 | b[2]), type = b[3];
        const std::uint8_t* d = b.data() + 4;
        auto sized = [&](unsigned k, const char* what) {
            if (count == k) return true;
            return fail(p, n,
                        std::string("an ") + what + " record of " + std::to_string(count) + " data bytes, not " +
                            std::to_string(k));
        };
        switch (type) {
        case 0:
            if (!img.give(base + offset, d, count, n)) {
                p.line = n;
                return false;
            }
            return true;
        case 1: ended = true; return sized(0, "end-of-file");
        case 2:
            if (!sized(2, "extended segment address")) return false;
            base = static_cast<std::uint64_t>(d[0] << 8 | d[1]) << 4;
            return true;
        case 3: return sized(4, "start segment address");
        case 4:
            if (!sized(2, "extended linear address")) return false;
            base = static_cast<std::uint64_t>(d[0] << 8 | d[1]) << 16;
            return true;
        case 5: return sized(4, "start linear address");
        default: return fail(p, n, "record type " + hex(type, 2) + " is none of Intel HEX's (00 to 05)");
        }
    });
    if (p.ok() && !ended)
        fail(p, linecount(text) + 1, "no end-of-file record (:00000001FF): the file may be cut short");
}

void readsrec(std::span<const std::uint8_t> text, parsed& p, filling& img) {
    bool ended = false;
    unsigned datarecords = 0;
    lines(text, [&](int n, std::string_view s) {
        if (s.empty()) return true;
        if (ended) return fail(p, n, "a record after the end record (S7, S8 or S9)");
        if (s.size() < 2 || (s[0] != 'S' && s[0] != 's') || s[1] < '0' || s[1] > '9')
            return fail(p, n, "the line does not begin with S and a digit");
        const int type = s[1] - '0';
        record r = bytesof(s.substr(2), 3);
        if (!r.fault.empty()) return fail(p, n, r.fault);
        const std::vector<std::uint8_t>& b = r.b;
        if (b.empty() || b.size() != b[0] + 1U)
            return fail(p, n,
                        b.empty() ? std::string("no byte count")
                                  : "the record says " + std::to_string(b[0]) + " bytes but holds " +
                                        std::to_string(b.size() - 1));
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
        const unsigned want = ~sum & 0xFFU;
        if (b.back() != want)
            return fail(p, n,
                        "the checksum is " + hex(b.back(), 2) + " where the record's bytes call for " + hex(want, 2));
        static constexpr int addrlen[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        if (type == 4) return fail(p, n, "S4 is no record type of S-record");
        const auto k = static_cast<std::size_t>(addrlen[type]);
        if (b.size() < k + 2)
            return fail(
                p, n, "too short for an S" + std::to_string(type) + " record's " + std::to_string(k) + "-byte address");
        std::uint64_t a = 0;
        for (std::size_t i = 0; i < k; ++i) a = a << 8 | b[1 + i];
        const std::size_t datalen = b.size() - 2 - k;
        switch (type) {
        case 1:
        case 2:
        case 3:
            ++datarecords;
            if (!img.give(a, b.data() + 1 + k, datalen, n)) {
                p.line = n;
                return false;
            }
            return true;
        case 5:
        case 6:
            if (datalen) return fail(p, n, "a count record with data after its count");
            if (a != datarecords)
                return fail(p, n,
                            "the count record says " + std::to_string(a) + " data records, and " +
                                std::to_string(datarecords) + " came before it");
            return true;
        case 7:
        case 8:
        case 9:
            if (datalen) return fail(p, n, "an end record with data after its address");
            ended = true;
            return true;
        default: return true;  // S0, the header: a name, nothing of the image
        }
    });
    if (p.ok() && !ended) fail(p, linecount(text) + 1, "no end record (S7, S8 or S9): the file may be cut short");
}

void put(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// A record of the bytes head then d[0..n), its checksum by cksum.
template <class F>
std::string line(const std::string& mark, const std::vector<std::uint8_t>& head, const std::uint8_t* d, std::size_t n,
                 F cksum) {
    std::string s = mark;
    unsigned sum = 0;
    for (std::uint8_t v : head) s += hex(v, 2), sum += v;
    for (std::size_t i = 0; i < n; ++i) s += hex(d[i], 2), sum += d[i];
    return s + hex(cksum(sum), 2) + "\r\n";
}

}  // namespace

const char* formatname(format f) {
    switch (f) {
    case format::ihex: return "Intel HEX";
    case format::srec: return "S-record";
    case format::raw: break;
    }
    return "raw";
}

format named(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos || filename.find('/', dot) != std::string_view::npos) return format::raw;
    std::string ext(filename.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "hex" || ext == "ihx") return format::ihex;
    if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37" || ext == "mot") return format::srec;
    return format::raw;
}

format sniff(std::span<const std::uint8_t> b, std::string_view filename) {
    const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
    std::size_t at = all.starts_with(bom) ? bom.size() : 0;
    while (at < all.size() && (blank(b[at]) || b[at] == '\r' || b[at] == '\n')) ++at;
    if (at < all.size() && b[at] == ':') return format::ihex;
    if (at + 1 < all.size() && (b[at] == 'S' || b[at] == 's') && b[at + 1] >= '0' && b[at + 1] <= '9')
        return format::srec;
    // Records by name whatever they begin with: then they do not parse,
    // and the line at fault is told.
    return named(filename);
}

parsed parse(format f, std::span<const std::uint8_t> text, int size) {
    parsed p;
    filling img(p, size);
    if (f == format::ihex) readihex(text, p, img);
    if (f == format::srec) readsrec(text, p, img);
    if (f == format::raw) {
        img.give(0, text.data(), std::min(text.size(), static_cast<std::size_t>(size)), 1);
    }
    if (!p.ok()) {
        p.bytes.clear();
        p.given = 0;
    }
    return p;
}

std::vector<std::uint8_t> write(format f, std::span<const std::uint8_t> b) {
    std::vector<std::uint8_t> out;
    if (f == format::raw) return {b.begin(), b.end()};
    auto ihexsum = [](unsigned s) { return (0x100U - (s & 0xFFU)) & 0xFFU; };
    auto srecsum = [](unsigned s) { return ~s & 0xFFU; };
    const std::size_t n = b.size();
    const std::size_t alen = n <= 0x10000 ? 2 : n <= 0x1000000 ? 3 : 4;
    if (f == format::srec) put(out, line("S0", {0x03, 0x00, 0x00}, nullptr, 0, srecsum));
    std::size_t upper = 0;
    for (std::size_t at = 0; at < n; at += 16) {
        const std::size_t k = std::min<std::size_t>(16, n - at);
        if (f == format::ihex) {
            if (at >> 16 != upper) {
                upper = at >> 16;
                put(out, line(":",
                              {0x02, 0x00, 0x00, 0x04, static_cast<std::uint8_t>(upper >> 8),
                               static_cast<std::uint8_t>(upper)},
                              nullptr, 0, ihexsum));
            }
            put(out, line(":",
                          {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(at >> 8),
                           static_cast<std::uint8_t>(at), 0x00},
                          b.data() + at, k, ihexsum));
        } else {
            std::vector<std::uint8_t> head{static_cast<std::uint8_t>(k + alen + 1)};
            for (std::size_t i = alen; i-- > 0;) head.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
            put(out, line(std::string(1, static_cast<char>('0' + alen - 1)).insert(0, 1, 'S'), head, b.data() + at, k,
                          srecsum));
        }
    }
    if (f == format::ihex) {
        put(out, ":00000001FF\r\n");
    } else {
        std::vector<std::uint8_t> head{static_cast<std::uint8_t>(alen + 1)};
        head.insert(head.end(), alen, 0x00);
        put(out, line(std::string(1, static_cast<char>('0' + 11 - alen)).insert(0, 1, 'S'), head, nullptr, 0, srecsum));
    }
    return out;
}

}  // namespace image
