#pragma once

#include <filesystem>

namespace logging {

// The host's three folders, worked out once at start-up.
struct LauncherPaths {
    std::filesystem::path root;      // the folder of the running executable, or empty
    std::filesystem::path data_dir;  // the machine-wide data folder "DunelAccounting"
    std::filesystem::path log_dir;   // data_dir / "logs"
};

}  // namespace logging
