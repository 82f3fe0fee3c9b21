#pragma once

#include <string>
#include <string_view>

namespace test {

// A short tag for a parameterised case made of arbitrary text: ASCII letters and digits
// stay, every run of other bytes becomes one "_", at most 48 characters. Test names must
// stay plain for CTest.
inline std::string case_name(std::string_view text) {
    std::string name;
    for (const char c : text) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            name += c;
        } else if (name.empty() || name.back() != '_') {
            name += '_';
        }
        if (name.size() == 48) {
            break;
        }
    }
    return name;
}

}  // namespace test
