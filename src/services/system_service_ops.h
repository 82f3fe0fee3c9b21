#pragma once

#include "logging/log_files.h"
#include "services/child_job.h"
#include "services/supervisor.h"

namespace services {

// The supervisor's operations on the real system: children in the job of `job`, lines
// and service logs in `log_dir`.
class SystemServiceOps final : public ServiceOps {
  public:
    SystemServiceOps(const ChildJobCell& job, logging::LogDir& log_dir)
        : job_(job), log_dir_(log_dir) {}

    base::Result<std::unique_ptr<ServiceChild>> start_child(const ServiceSpec& spec) override;
    bool probe_health(std::uint16_t port) override;
    bool port_in_use(std::uint16_t port) override;
    void kill_image(std::string_view image_name, std::chrono::milliseconds wait_at_most) override;
    void log(std::string_view text) override;
    std::filesystem::path service_log(std::string_view name) override;

  private:
    const ChildJobCell& job_;
    logging::LogDir& log_dir_;
};

}  // namespace services
