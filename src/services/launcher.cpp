/*
 * Runs the start-up steps in order and stops at the first one that leaves the scanner unable to
 * run. Each stop is logged, except a supervisor that cannot be started, which goes to base::fatal.
 */
#include "services/launcher.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fatal.h"
#include "services/supervisor.h"

namespace services {

base::Status spawn_supervisor(ServiceSpec spec) {
    // The lambda is mutable so that the spec it owns can be moved on into supervise_service.
    return base::spawn_detached(
        [spec = std::move(spec)]() mutable { supervise_service(std::move(spec)); });
}

void start_services(const logging::LauncherPaths& paths, const ServiceStartContext& context) {
    const auto log = [&](const std::string& text) {
        logging::append_log_line(logging::kLauncherLog, text, context.log_dir);
    };
    if (context.log_dir.get() == nullptr) {
        if (auto prepared = logging::prepare_log_dir(paths, context.log_dir); !prepared) {
            log("services not started: " + prepared.error().text);
            return;
        }
    }
    log("Dunel Accounting starting, root = " + paths.root.string());
    // Comes before the supervisor starts: until the cell is filled child_job gives nullptr, and a
    // child started then would join no job.
    create_child_job(context.child_job);

    std::string key = context.read_scanner_key();
    // Noted before the key is moved into the spec, after which the string no longer tells.
    const bool has_key = !key.empty();
    ServiceSpec spec = scanner_service_spec(paths, std::move(key));
    if (!has_key) {
        log("scanner not started: could not create its access key");
        return;
    }
    std::error_code error;
    // With an error code this overload does not throw; a path that cannot be checked counts as
    // missing.
    if (!std::filesystem::exists(spec.program, error)) {
        log("scanner not found at " + spec.program.string() + ", skipped");
        return;
    }
    if (auto started = context.start_supervisor(std::move(spec)); !started) {
        base::fatal(started.error().text);
    }
}

}  // namespace services
