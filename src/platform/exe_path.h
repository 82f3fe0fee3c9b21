#pragma once

#include <filesystem>

#include "base/error.h"

namespace platform {

// The full path of the running executable.
base::Result<std::filesystem::path> current_exe();

}  // namespace platform
