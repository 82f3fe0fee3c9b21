#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace updater {

// A version text read as numbers, most significant first; never empty. Every part that
// is not a plain decimal number fitting in 64 bits (one leading "+" allowed) reads as 0,
// so no text is ever refused.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `candidate` is strictly newer than `current`, part by part, the shorter padded
// with zeros (1.4 equals 1.4.0).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace updater
