/*
 * Cuts a port value into its parts and checks its options one at a time. split only cuts and
 * refuses nothing; optionreader then walks the options part, and its refusals leave through the
 * free refuse as a bus::fault. The parts are views, so the text must outlive them.
 */
#include "roads/common/value.h"

#include <string>

#include "bus/seam.h"

namespace roads {

value split(std::string_view text) {
    value v;
    v.text = text;
    const std::size_t colon = text.find(':');
    std::string_view head = text.substr(0, colon);
    if (colon != std::string_view::npos) v.rest = text.substr(colon + 1);
    const std::size_t comma = head.find(',');
    v.word = head.substr(0, comma);
    // The leading comma stays, as next() drops one before each option: ",a," gives "a", then an
    // empty option, which is refused.
    if (comma != std::string_view::npos) v.options = head.substr(comma);
    return v;
}

void refuse(const value& v, std::string_view form, std::string_view why) {
    throw bus::fault(std::string(v.text) + ": " + std::string(why) + "; accepted: " + std::string(form));
}

std::optional<std::uint32_t> decimal(std::string_view digits, std::uint32_t least, std::uint32_t most) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so n fits 32 bits before every multiplication and cannot wrap
        // 64, however long the input.
        if (n > most) return std::nullopt;
    }
    if (n < least) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

optionreader::optionreader(const value& of, std::string_view accepted, std::span<const option> allowed)
    : v(of), form(accepted), known(allowed), left(of.options) {}

bool optionreader::next() {
    if (left.empty()) return false;
    left.remove_prefix(1);  // the ','
    const std::string_view one = left.substr(0, left.find(','));
    left.remove_prefix(one.size());
    if (one.empty()) refuse("empty option");
    const std::size_t eq = one.find('=');
    const std::string_view name = one.substr(0, eq);
    for (at = 0; at < known.size(); ++at) {
        // The form must match as well: where known holds {"rate", true}, a bare "rate" is unknown.
        if (known[at].name == name && known[at].valued == (eq != std::string_view::npos)) break;
    }
    if (at == known.size()) refuse("unknown option \"" + std::string(one) + "\"");
    if (seen & (std::uint64_t{1} << at)) refuse(std::string(name) + " given twice");
    seen |= std::uint64_t{1} << at;
    val = eq == std::string_view::npos ? std::string_view() : one.substr(eq + 1);
    return true;
}

// Valid only after next() has returned true, since val and known[at] are that option's.
std::uint32_t optionreader::number(std::string_view unit, std::uint32_t least, std::uint32_t most) const {
    if (auto n = decimal(val, least, most)) return *n;
    refuse(std::string(known[at].name) + " must be a decimal number of " + std::string(unit) + " from " +
           std::to_string(least) + " to " + std::to_string(most));
}

void optionreader::refuse(std::string_view why) const { roads::refuse(v, form, why); }

}  // namespace roads
