#pragma once
// The SHA-256 of an image's bytes, as sha256sum reckons it: the fingerprint
// of --sum, beside the CRC-32 (image/backup.h).

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace image {

using digest = std::array<std::uint8_t, 32>;

// The SHA-256 of b.
digest sha256(std::span<const std::uint8_t> b);

// The digest d in lower-case hex, 64 digits, as sha256sum prints it.
std::string hex(const digest& d);

}  // namespace image
