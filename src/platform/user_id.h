#pragma once

#include <cstdint>

namespace platform {

// The user the process acts as (the effective user on POSIX).
std::uint32_t current_user_id();

}  // namespace platform
