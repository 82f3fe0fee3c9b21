#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "logging/launcher_paths.h"
#include "logging/log_files.h"
#include "services/child_job.h"
#include "services/scanner_key.h"
#include "services/service_spec.h"

namespace services {

// Starts a detached thread that supervises `spec` on the process's own state.
base::Status spawn_supervisor(ServiceSpec spec);

// What start_services works on: the process's own unless a test hands in its own.
struct ServiceStartContext {
    logging::LogDir& log_dir = logging::LOG_DIR;
    ChildJobCell& child_job = CHILD_JOB;
    std::function<std::string()> read_scanner_key = [] { return scanner_key(); };
    std::function<base::Status(ServiceSpec)> start_supervisor = spawn_supervisor;
};

// The launcher's service start: makes sure of the log folder, writes the start-up line,
// creates the child job and hands the scanning service to a supervisor thread when its
// key and its program are there. Reports only through "launcher.log"; a supervisor
// thread that cannot be started is a fatal error.
void start_services(const logging::LauncherPaths& paths, const ServiceStartContext& context = {});

}  // namespace services
