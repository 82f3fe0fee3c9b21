#pragma once

#include <algorithm>
#include <string_view>

namespace platform {

// Whether `name`, an entry of /proc, is the folder of a process.
inline bool is_pid(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace platform
