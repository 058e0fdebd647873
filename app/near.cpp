/*
 * Finds the names a mistyped word may stand for, and joins a list of names into a phrase for a
 * message. nearest() and closest() both compare folded() text by distance(): the first holds each
 * name to a limit set by the lengths, the second keeps the names that tie for the lowest count.
 */
#include "app/near.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace app {
namespace {

std::string folded(std::string_view s) {
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    std::string f(s);
    // tolower() is undefined for a negative char other than EOF, hence the step through unsigned
    // char.
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

// Edits from a to b, a swap of two neighbours counting as one.
std::size_t distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // For prot and port the swap costs d[1][1] + 1 = 1, where changing both letters would
            // cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

}  // namespace

std::vector<std::string> nearest(std::string_view typed, const std::vector<std::string>& names) {
    const std::string t = folded(typed);
    std::vector<std::string> close;
    // Every name begins with an empty text, so dashes alone would bring up the whole list.
    if (t.empty()) return close;
    for (const std::string& name : names) {
        const std::string f = folded(name);
        // A letter or two is a beginning, not a misspelling.
        const std::size_t most = t.size() <= 2 ? 0 : f.size() > 4 ? 2 : 1;
        if ((f.starts_with(t) || distance(t, f) <= most) && std::ranges::find(close, name) == close.end())
            close.push_back(name);
    }
    return close;
}

std::vector<std::string> closest(std::string_view typed, const std::vector<std::string>& names) {
    const std::string t = folded(typed);
    std::vector<std::string> close;
    std::size_t best = 3;
    for (const std::string& name : names) {
        const std::size_t d = distance(t, folded(name));
        // A lower count drops the names gathered so far, which were all further away.
        if (d < best) close.clear(), best = d;
        if (d == best && std::ranges::find(close, folded(name), folded) == close.end()) close.push_back(name);
    }
    // The names left all tie, so the first six in the order of names are kept.
    if (close.size() > 6) close.resize(6);
    return close;
}

namespace {

std::string joined(const std::vector<std::string>& names, const char* last) {
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i)
        all += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    return all;
}

}  // namespace

std::string either(const std::vector<std::string>& names) { return joined(names, " or "); }

std::string every(const std::vector<std::string>& names) { return joined(names, " and "); }

}  // namespace app
