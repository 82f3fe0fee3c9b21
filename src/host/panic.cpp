/*
 * Routes fatal errors to the launcher log.
 */
#include "host/panic.h"

namespace host {

void on_panic(const base::PanicInfo& info, logging::LogDir& log_dir) {
    logging::append_log_line(logging::kLauncherLog, "PANIC: " + base::describe(info), log_dir);
}

void install_panic_hook(logging::LogDir& log_dir) {
    // The cell is captured by reference, so it must outlive the hook.
    base::set_panic_hook([&log_dir](const base::PanicInfo& info) { on_panic(info, log_dir); });
}

}  // namespace host
