#include "host/launcher.h"

#include "services/launcher.h"

namespace host {

void run_launcher(shell::AppHandle /*app*/, logging::LauncherPaths paths) {
    services::start_services(paths);
}

}  // namespace host
