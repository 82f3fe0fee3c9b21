/*
 * Turns a ServiceSpec into the ProcessSpec that start_process takes, adding the log file chosen by
 * the service's name.
 */
#include "services/service_child.h"

namespace services {

base::Result<platform::ChildProcess> start_service_child(const ServiceSpec& spec,
                                                         const ChildJobCell& job,
                                                         const logging::LogDir& log_dir) {
    const platform::ProcessSpec process{
        .program = spec.program,
        .work_dir = spec.work_dir,
        .env = spec.env,
        .output_file = logging::service_log_path(spec.name, log_dir),
    };
    // An empty cell or a failed job creation gives nullptr here, and the service then starts
    // outside any job.
    return platform::start_process(process, child_job(job));
}

}  // namespace services
