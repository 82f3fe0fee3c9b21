#pragma once

#include <optional>
#include <string>

namespace platform {

// The variable's value; nothing when it is not set (a set but empty variable gives "").
std::optional<std::string> env_var(const char* name);

}  // namespace platform
