#pragma once
// The names close to one that was mistyped, for a refusal's "did you
// mean": compared without case and without leading dashes, a name is close
// when the typed text begins it, or, for a text of three letters or more,
// when one letter added, dropped, changed or two swapped (two for a name of
// more than four letters) make one from the other.

#include <string>
#include <string_view>
#include <vector>

namespace app {

std::vector<std::string> nearest(std::string_view typed, const std::vector<std::string>& names);

// The names fewest edits away from typed (without case), when that is two
// or fewer, each once whatever its case: for names that differ from each
// other by a letter or two.
std::vector<std::string> closest(std::string_view typed, const std::vector<std::string>& names);

// "a", "a or b", "a, b or c".
std::string either(const std::vector<std::string>& names);

// "a", "a and b", "a, b and c".
std::string every(const std::vector<std::string>& names);

}  // namespace app
