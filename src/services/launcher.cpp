#include "services/launcher.h"

#include <string>

namespace services {

void start_services(const logging::LauncherPaths& paths, logging::LogDir& log_dir) {
    if (log_dir.get() == nullptr) {
        if (auto prepared = logging::prepare_log_dir(paths, log_dir); !prepared) {
            // Reaches no file: the log folder is still unset.
            logging::append_log_line(logging::kLauncherLog,
                                     "services not started: " + prepared.error().text, log_dir);
            return;
        }
    }
    logging::append_log_line(logging::kLauncherLog,
                             "Dunel Accounting starting, root = " + paths.root.string(), log_dir);
}

}  // namespace services
