#include "host/launcher_paths.h"

#include "platform/data_folders.h"
#include "platform/env.h"
#include "platform/exe_path.h"

namespace host {
namespace fs = std::filesystem;

logging::LauncherPaths launcher_paths(const base::Result<fs::path>& exe_path,
                                      const std::optional<std::string>& program_data,
                                      const std::optional<fs::path>& program_data_default) {
    logging::LauncherPaths paths;
    if (exe_path) {
        paths.root = exe_path->parent_path();
    }
    const std::optional<fs::path> base =
        program_data ? fs::path(*program_data) : program_data_default;
    if (base) {
        paths.data_dir = *base / "DunelAccounting";
        paths.log_dir = paths.data_dir / "logs";
    }
    return paths;
}

logging::LauncherPaths current_launcher_paths() {
    return launcher_paths(platform::current_exe(), platform::env_var("ProgramData"),
                          platform::program_data_default());
}

}  // namespace host
