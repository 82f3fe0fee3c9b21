#pragma once

#include "logging/launcher_paths.h"
#include "shell/shell.h"

namespace host {

// The launcher thread's body: starts the local services. `app` is the running
// application, for the update checks that follow.
void run_launcher(shell::AppHandle app, logging::LauncherPaths paths);

}  // namespace host
