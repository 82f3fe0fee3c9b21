#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The number of code points of well-formed UTF-8 text.
std::size_t count_code_points(std::string_view text);

// The byte length of the first `count` code points of well-formed UTF-8 text
// (the whole length when it has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t count);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text with every character of the Unicode White_Space property removed at both
// ends; white space inside stays. Expects well-formed UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace base
