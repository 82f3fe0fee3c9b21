#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "logging/launcher_paths.h"

namespace host {

// The host's folders from what they depend on: the executable's path (or the failure to
// read it), the value of ProgramData (nothing when it is not set) and the folder that
// stands in for ProgramData when it is not set (nothing when there is none).
logging::LauncherPaths launcher_paths(
    const base::Result<std::filesystem::path>& exe_path,
    const std::optional<std::string>& program_data,
    const std::optional<std::filesystem::path>& program_data_default);

// The host's folders for the running process.
logging::LauncherPaths current_launcher_paths();

}  // namespace host
