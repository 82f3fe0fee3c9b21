/*
 * Starts the services first, then gives the same thread to the update loop for good.
 */
#include "host/launcher.h"

#include "services/launcher.h"
#include "updater/update_checks.h"

namespace host {

void run_launcher(shell::AppHandle app, logging::LauncherPaths paths) {
    services::start_services(paths);
    updater::run_update_loop(app);
}

}  // namespace host
