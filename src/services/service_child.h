#pragma once

#include "base/error.h"
#include "logging/log_files.h"
#include "platform/process.h"
#include "services/child_job.h"
#include "services/service_spec.h"

namespace services {

// Starts the service hidden with no arguments in its folder, its variables set over the
// host's environment and its output appended to its log file in `log_dir`; the child
// joins the job in `job` when there is one.
base::Result<platform::ChildProcess> start_service_child(
    const ServiceSpec& spec, const ChildJobCell& job = CHILD_JOB,
    const logging::LogDir& log_dir = logging::LOG_DIR);

}  // namespace services
