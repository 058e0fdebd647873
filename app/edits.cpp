/*
 * Turns the text typed after --set into edits checked against the size of one chip's image, and
 * sets out how two images differ. readedits() cuts the text at its commas, tests each offset with
 * ambiguous(), number() and wraps(), reads the bytes with digit(), and returns a message at the
 * first piece it refuses. After a refusal edits may still hold earlier pieces, so the list counts
 * only when nothing is returned. changed() finds the runs that differ, and changeline() prints one
 * such run.
 */
#include "app/edits.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/number.h"

namespace app {
namespace {

const char* const forms = "two hex digits a byte: de:ad:be:ef, \"de ad be ef\" or deadbeef";

std::string hexoffset(std::size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%zx", n);
    return b;
}

// Whether an offset that number() took is one that its arithmetic modulo
// 2^32 would bring back into the image: a negative one, or one of 2^32 or
// more. Neither is an offset of any image.
bool wraps(const std::string& at) {
    const char* p = at.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '-') return true;
    if (*p == '+') ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoull() leaves errno alone on success, so an older ERANGE has to be cleared first. The
    // text 0x100000010 gives true here, where number() makes it 0x10.
    errno = 0;
    const unsigned long long v = std::strtoull(p, nullptr, base);
    return errno == ERANGE || v > 0xFFFFFFFFULL;
}

// The line that refuses an offset of decimal digits with a leading zero
// ("00000010", as --dump shows offset 0x10): read as decimal it is another
// offset than the one the dump shows. Empty for any other offset.
std::string ambiguous(const std::string& at) {
    std::size_t i = at.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return {};
    if (at[i] == '+') ++i;
    const std::string digits = at.substr(i);
    // A lone 0 is the same offset in either base, and the x of 0x10 or a minus sign is no decimal
    // digit, so those go on to number().
    if (digits.size() < 2 || digits[0] != '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return {};
    errno = 0;
    // The digits are read as hexadecimal, as the dump means them: 00000010 gives 16, and the
    // message offers 0x10 or 16.
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 16);
    if (errno == ERANGE) return {};
    char b[96];
    std::snprintf(b, sizeof b, "write 0x%llx for the offset --dump shows as %08llx, or %llu in decimal", v, v, v);
    return "the offset " + at + " is ambiguous with its leading zero (" + b + ")";
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> readedits(const char* text, const chip::geometry& g, std::vector<edit>& edits) {
    edits.clear();
    const auto size = static_cast<std::size_t>(g.bytes());
    const std::string image = std::to_string(size) + " bytes of a " + std::string(g.name) + " image (offsets 0 to " +
                              hexoffset(size - 1) + ")";
    std::string_view all = text;
    if (all.empty()) return std::string("--set: no edit given (use eepio --set OFFSET=BYTES, as 0x10=de:ad:be:ef)");
    std::vector<std::size_t> owner(size, 0);  // the edit that gives each byte, from 1; 0 for none
    for (;;) {
        // Without a comma find() gives npos, which min() turns into the length; that also marks
        // the last edit at the foot of the loop.
        const std::size_t comma = std::min(all.find(','), all.size());
        const std::string_view one = all.substr(0, comma);
        edit e;
        e.typed = one;
        const std::size_t eq = one.find('=');
        const std::string shown = one.empty() ? std::string("\"\"") : std::string(one);
        if (eq == std::string_view::npos)
            return "--set: " + shown + " is not OFFSET=BYTES (use 0x10=de:ad:be:ef; a comma goes between edits)";
        const std::string at(one.substr(0, eq));
        // This has to come before number(), which would take 00000010 as decimal 10.
        if (const std::string why = ambiguous(at); !why.empty()) return "--set: " + shown + ": " + why;
        const std::optional<std::uint32_t> offset = number(at.c_str());
        if (!offset)
            return "--set: " + shown + ": the offset " + (at.empty() ? std::string("\"\"") : at) +
                   " is not a number (use decimal digits, or 0x and hexadecimal digits, as --dump shows offsets)";
        const std::string_view bytes = one.substr(eq + 1);
        int high = -1;       // the first digit of a byte, until its second comes
        bool after = false;  // the last character was a separator
        for (char c : bytes) {
            const int d = digit(c);
            // A separator counts only after a whole byte and not twice in a row: de:ad passes,
            // while :de, d:e and de::ad are refused, as a colon out of place is no digit either.
            const bool separator = (c == ':' || c == ' ') && high < 0 && !e.bytes.empty() && !after;
            after = separator;
            if (d >= 0) {
                if (high < 0) {
                    high = d;
                } else {
                    e.bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
                    high = -1;
                }
            } else if (separator) {
                continue;
            } else {
                return "--set: " + shown + ": " + std::string(bytes) + " are not bytes (use " + forms + ")";
            }
        }
        // These show only at the end of the text: a digit without its partner, no bytes at all, or
        // a separator with nothing after it.
        if (high >= 0 || e.bytes.empty() || bytes.ends_with(':') || bytes.ends_with(' '))
            return "--set: " + shown + ": " + (bytes.empty() ? std::string("\"\"") : std::string(bytes)) +
                   " are not bytes (use " + forms + ")";
        e.offset = *offset;
        // Once offset is known to be below size, size - offset can't wrap round. In an image of
        // 512 bytes, offset 510 has room for 2 bytes, so 3 are refused. wraps() goes back to the
        // text, as number() keeps only the value modulo 2^32.
        if (wraps(at) || e.offset >= size || e.bytes.size() > size - e.offset)
            return "--set: " + shown + " reaches past the " + image + "; --dump shows them";
        edits.push_back(std::move(e));
        const edit& last = edits.back();
        for (std::size_t i = 0; i < last.bytes.size(); ++i) {
            if (const std::size_t before = owner[last.offset + i])
                return "--set: byte " + hexoffset(last.offset + i) + " is given twice, by " + edits[before - 1].typed +
                       " and by " + last.typed + " (give each byte once)";
            // The edit is already in the list, so the size is its index plus one; hence before - 1
            // in the message.
            owner[last.offset + i] = edits.size();
        }
        if (comma == all.size()) break;
        // After a trailing comma nothing is left, and the next turn refuses that empty edit.
        all.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::vector<std::pair<std::size_t, std::size_t>> changed(std::span<const std::uint8_t> was,
                                                         std::span<const std::uint8_t> now) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::size_t size = std::min(was.size(), now.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (was[i] == now[i]) continue;
        // A run grows only while it ends right at i and is shorter than 16: if bytes 5 to 22
        // differ, the runs are (5, 16) and (21, 2).
        if (!runs.empty() && runs.back().first + runs.back().second == i && runs.back().second < 16)
            ++runs.back().second;
        else runs.emplace_back(i, 1);
    }
    return runs;
}

std::string changeline(std::size_t offset, std::size_t n, std::span<const std::uint8_t> was,
                       std::span<const std::uint8_t> now) {
    char b[32];
    std::snprintf(b, sizeof b, "%08zx:", offset);
    std::string line = b, after;
    for (std::size_t i = 0; i < n; ++i) {
        // offset + n must lie within both images, as it does for a run that changed() found in the
        // same two.
        std::snprintf(b, sizeof b, " %02x", was[offset + i]);
        line += b;
        std::snprintf(b, sizeof b, " %02x", now[offset + i]);
        after += b;
    }
    return line + " ->" + after;
}

}  // namespace app
