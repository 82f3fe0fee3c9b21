/*
 * Turns page load events into lines of the application log, skipping phases other than the
 * finished one.
 */
#include "host/page_load.h"

#include <utility>

namespace host {

void on_page_load(const shell::PageLoad& load, std::string_view package_version,
                  logging::LogDir& log_dir) {
    if (load.phase != shell::PageLoadPhase::finished) {
        return;
    }
    logging::write_app_log(
        "info", "page loaded: " + load.url + " (v" + std::string(package_version) + ")", log_dir);
}

shell::PageLoadHook page_load_hook(RunningApp running_app) {
    return [running_app = std::move(running_app)](const shell::PageLoad& load) {
        // The version is fetched at each load, since no application exists when the hook is made.
        on_page_load(load, package_version_text(running_app()));
    };
}

}  // namespace host
