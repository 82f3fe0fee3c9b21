#pragma once

// What the running instance does when it is started again and when its event loop ends.

#include <functional>

#include "logging/log_files.h"
#include "services/child_job.h"
#include "services/supervisor.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace host {

// A second start brings the window "main" to the front: unminimized, shown and focused,
// each tried even when the one before failed. Its command line opens nothing.
void on_second_instance(const shell::AppHandle& app, const shell::SecondStart& start);

// What the exit hook changes; the process-wide state unless a test hands its own.
struct ExitHookState {
    services::StopFlag& app_stopping = services::APP_STOPPING;
    const services::ChildJobCell& child_job = services::CHILD_JOB;
    logging::LogDir& log_dir = logging::LOG_DIR;
    std::function<void(const services::ChildJobCell&)> end_child_job =
        services::terminate_child_job;
};

// On the Exit event only: stops the supervisors, ends the service processes of the child
// job when there is one (never creating it) and writes "Dunel Accounting closed" to
// "launcher.log", in this order, so that a supervisor that sees its child end finds the
// stop already set.
void on_app_exit(const shell::AppHandle& app, shell::RunEvent event,
                 const ExitHookState& state = {});

}  // namespace host
