#pragma once

#include <filesystem>

namespace logging {

// The host's three folders, worked out once at start-up. An empty path is a folder that
// is unknown.
struct LauncherPaths {
    std::filesystem::path root;      // the folder of the running executable
    std::filesystem::path data_dir;  // the machine-wide data folder "DunelAccounting"
    std::filesystem::path log_dir;   // data_dir / "logs", empty when data_dir is
};

}  // namespace logging
