#pragma once

#include "logging/launcher_paths.h"
#include "logging/log_files.h"

namespace services {

// The launcher thread's start-up: prepares the log folder again when start-up could not,
// then writes the start-up line. Reports only through "launcher.log".
void start_services(const logging::LauncherPaths& paths,
                    logging::LogDir& log_dir = logging::LOG_DIR);

}  // namespace services
