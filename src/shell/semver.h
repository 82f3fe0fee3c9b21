#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace shell {

// major.minor.patch, with optional "-pre-release" and "+build" parts.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    static base::Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

}  // namespace shell
