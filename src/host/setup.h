#pragma once

#include <functional>

#include "base/error.h"
#include "base/fatal.h"
#include "host/launcher.h"
#include "logging/launcher_paths.h"
#include "shell/shell.h"

namespace host {

using LauncherTask = std::function<void(shell::AppHandle, logging::LauncherPaths)>;
using ThreadStarter = std::function<base::Status(std::function<void()>)>;

// The setup hook's work: opens the window "main" on "index.html" (maximized, 1280 x 800
// when restored, never smaller than 1024 x 640), then starts the launcher thread with a
// clone of `app` and `paths`. A window that cannot be built is the hook's failure; a
// thread that cannot be started is fatal.
base::Status setup_app(const shell::AppHandle& app, logging::LauncherPaths paths,
                       const LauncherTask& launcher = run_launcher,
                       const ThreadStarter& start_thread = base::spawn_detached);

// The setup hook for the shell, owning `paths` from now on.
shell::SetupHook make_setup_hook(logging::LauncherPaths paths);

}  // namespace host
