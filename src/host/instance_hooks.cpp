#include "host/instance_hooks.h"

namespace host {

void on_second_instance(const shell::AppHandle& app, const shell::SecondStart&) {
    const auto window = app->window("main");
    if (!window) {
        return;
    }
    // Failures change nothing of what follows and are not worth a log line.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void on_app_exit(const shell::AppHandle&, shell::RunEvent event, const ExitHookState& state) {
    if (event != shell::RunEvent::exit) {
        return;
    }
    state.app_stopping.exchange(true);
    state.end_child_job(state.child_job);
    logging::append_log_line(logging::kLauncherLog, "Dunel Accounting closed", state.log_dir);
}

}  // namespace host
