#pragma once

#include "logging/launcher_paths.h"
#include "shell/shell.h"

namespace host {

// The launcher thread's body: starts the local services, then checks for updates for the
// rest of the process. `app` is the running application, for the update checks.
[[noreturn]] void run_launcher(shell::AppHandle app, logging::LauncherPaths paths);

}  // namespace host
