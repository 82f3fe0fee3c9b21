#include "services/system_service_ops.h"

#include "services/service_child.h"
#include "services/service_probe.h"

namespace services {
namespace {

class ProcessServiceChild final : public ServiceChild {
  public:
    explicit ProcessServiceChild(platform::ChildProcess process) : process_(process) {}
    std::uint32_t pid() const override { return process_.pid(); }
    base::Result<std::optional<platform::ExitStatus>> poll() override { return process_.poll(); }

  private:
    platform::ChildProcess process_;
};

}  // namespace

base::Result<std::unique_ptr<ServiceChild>> SystemServiceOps::start_child(const ServiceSpec& spec) {
    auto started = start_service_child(spec, job_, log_dir_);
    if (!started) {
        // The error is passed on unlogged; the supervisor writes the line.
        return std::unexpected(started.error());
    }
    return std::make_unique<ProcessServiceChild>(*started);
}

bool SystemServiceOps::probe_health(std::uint16_t port) {
    return probe_service_health(port);
}

bool SystemServiceOps::port_in_use(std::uint16_t port) {
    // The qualified name picks the free function; without it the call would find this method again
    // and recurse without end.
    return services::port_in_use(port);
}

void SystemServiceOps::kill_image(std::string_view image_name,
                                  std::chrono::milliseconds wait_at_most) {
    platform::kill_processes_named(image_name, wait_at_most);
}

void SystemServiceOps::log(std::string_view text) {
    logging::append_log_line(logging::kLauncherLog, text, log_dir_);
}

std::filesystem::path SystemServiceOps::service_log(std::string_view name) {
    return logging::service_log_path(name, log_dir_);
}

}  // namespace services
