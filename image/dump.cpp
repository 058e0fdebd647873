/*
 * Turns bytes into hexdump lines, reads an edited dump back, and shows where two images differ.
 * columns() lays out one line of up to sixteen bytes for both hexdump() and differences(), so a
 * change to its spacing also shifts what the marks in differences() must line up with. undump()
 * reverses a hexdump() made with every line shown: it splits on white space, drops what follows
 * the first bar and places bytes by their order, not by the offset in front of them.
 */
#include "image/dump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace image {
namespace {

// The hex and text columns of the n bytes at b (n up to 16), as hexdump -C
// shows them after the offset and its two spaces. With on, each byte that
// mark says is set off between on and off.
std::string columns(const std::uint8_t* b, std::size_t n, const bool* mark = nullptr, const char* on = "",
                    const char* off = "") {
    std::string out;
    char hex[4];
    // Runs to 16 even when n is less: each missing byte gives three spaces, so the text column of
    // a short line starts where that of a full one does.
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < n) {
            std::snprintf(hex, sizeof hex, "%02x", b[i]);
            // The escapes go around the two digits only, not the space after them, and take no
            // width on a terminal.
            if (mark && mark[i]) out.append(on).append(hex).append(off);
            else out.append(hex);
            out += ' ';
        } else {
            out += "   ";
        }
        if (i == 7) out += ' ';
    }
    out += " |";
    for (std::size_t i = 0; i < n; ++i) {
        // A range test, not isprint, so the result does not depend on the locale.
        const char c = b[i] >= 0x20 && b[i] <= 0x7e ? static_cast<char>(b[i]) : '.';
        if (mark && mark[i]) out.append(on).append(1, c).append(off);
        else out += c;
    }
    out += '|';
    return out;
}

bool hexdigits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Takes only what hexdigits() has passed. Setting bit 0x20 makes a capital small: C becomes c, 2
// past a, so 12.
int hexvalue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

// Each line is compared with the sixteen bytes just before it in b, whether or not those were
// printed. For 48 zero bytes the output is the line at 0, one * for the lines at 16 and 32, then
// the length 00000030. Empty input gives an empty string, without a length line.
std::string hexdump(std::span<const std::uint8_t> b, bool every) {
    std::string out;
    char offset[32];
    bool skipping = false;
    for (std::size_t at = 0; at < b.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, b.size() - at);
        // Only a whole line repeats: a short last one is always shown.
        if (!every && at >= 16 && n == 16 && std::memcmp(b.data() + at, b.data() + at - 16, 16) == 0) {
            // Only the first line of a run writes the star; the next line that is shown clears the
            // flag, so that a later run gets its own.
            if (!skipping) out += "*\n";
            skipping = true;
            continue;
        }
        skipping = false;
        std::snprintf(offset, sizeof offset, "%08zx  ", at);
        out.append(offset).append(columns(b.data() + at, n)).append("\n");
    }
    if (!b.empty()) {
        std::snprintf(offset, sizeof offset, "%08zx\n", b.size());
        out += offset;
    }
    return out;
}

undumped undump(std::string_view text, std::size_t size) {
    undumped u;
    int line = 0;
    // Every refusal goes out through here: the bytes gathered so far are dropped, so a caller
    // never gets part of an image, and line is set to a number from 1 up, which marks the failure.
    auto refuse = [&](std::string reason) {
        u.bytes.clear();
        u.line = line;
        u.reason = std::move(reason);
        return u;
    };
    while (!text.empty()) {
        ++line;
        // find gives npos on a last line without a newline, and min turns that into the rest of
        // the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view l = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // The text column may hold anything, bars too: the first bar begins it.
        l = l.substr(0, std::min(l.find('|'), l.size()));
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < l.size();) {
            if (std::isspace(static_cast<unsigned char>(l[at]))) {
                ++at;
                continue;
            }
            std::size_t stop = at;
            while (stop < l.size() && !std::isspace(static_cast<unsigned char>(l[stop]))) ++stop;
            words.push_back(l.substr(at, stop - at));
            at = stop;
        }
        if (words.empty()) continue;
        // Three digits at least tell an offset from a byte: if an edit removed the offset, the
        // line would start with a byte such as 7f, and is refused instead of losing that byte.
        if (!hexdigits(words[0]) || words[0].size() < 3)
            return refuse(words[0] == "*" ? std::string("a * line leaves out lines, which the dump must show in full")
                                          : "it does not begin with an offset");
        if (words.size() == 1) continue;  // the length, or an offset alone
        // Cannot wrap below zero, since a line adds exactly want bytes or is refused. With a size
        // of 20 the first line must hold 16 and the second 4; after that want is 0 and further
        // bytes are refused.
        const std::size_t want = std::min<std::size_t>(16, size - u.bytes.size());
        if (want == 0) return refuse("it holds bytes past the " + std::to_string(size) + " of the image");
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].size() != 2 || !hexdigits(words[i]))
                return refuse(std::string(words[i]) + " is not a byte (two hex digits)");
        }
        // The exact count catches a byte inserted or deleted by the edit, which would otherwise
        // shift all that follow it.
        if (words.size() - 1 != want)
            return refuse("it holds " + std::to_string(words.size() - 1) + " bytes where the line holds " +
                          std::to_string(want));
        for (std::size_t i = 1; i < words.size(); ++i)
            u.bytes.push_back(static_cast<std::uint8_t>(hexvalue(words[i][0]) * 16 + hexvalue(words[i][1])));
    }
    // A text cut short has no line to blame, so the count moves one past the last. When all bytes
    // are there, u.line keeps its 0, which means success.
    if (u.bytes.size() < size) {
        ++line;
        return refuse("the text ends after " + std::to_string(u.bytes.size()) + " of the " + std::to_string(size) +
                      " bytes of the image");
    }
    return u;
}

std::vector<std::string> differences(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> file,
                                     bool colour) {
    std::vector<std::string> blocks;
    // Bounds the reads by the shorter span; bytes past it are not compared.
    const std::size_t size = std::min(chip.size(), file.size());
    char offset[32];
    for (std::size_t at = 0; at < size; at += 16) {
        const std::size_t n = std::min<std::size_t>(16, size - at);
        bool mark[16] = {};
        bool any = false;
        // The |= does not short-circuit, so mark is filled for the whole line even after the first
        // difference.
        for (std::size_t i = 0; i < n; ++i) any |= mark[i] = chip[at + i] != file[at + i];
        if (!any) continue;
        std::snprintf(offset, sizeof offset, "%08zx", at);
        // Both labels end at column 16: eight digits and eight characters for chip, ten spaces and
        // six for file. The marks below start from that same column.
        std::string b = std::string(offset) + "  chip  " +
                        columns(chip.data() + at, n, mark, colour ? "\033[1;31m" : "", colour ? "\033[m" : "") +
                        "\n          file  " +
                        columns(file.data() + at, n, mark, colour ? "\033[1;32m" : "", colour ? "\033[m" : "") + "\n";
        if (!colour) {
            std::string under(16, ' ');
            // Follows columns() step by step: three characters a byte and one more after the
            // eighth, so ^^ falls under the two digits.
            for (std::size_t i = 0; i < 16; ++i)
                under.append(i < n && mark[i] ? "^^ " : "   ").append(i == 7 ? " " : "");
            // The marks under the text column too, one a byte.
            under += "  ";
            // The two spaces just added stand under the space and the bar, so the first mark here
            // falls under the first text character.
            for (std::size_t i = 0; i < n; ++i) under += mark[i] ? '^' : ' ';
            while (under.ends_with(' ')) under.pop_back();
            b += under + "\n";
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

}  // namespace image
