#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "platform/process.h"
#include "services/service_spec.h"

namespace services {

using StopFlag = std::atomic<bool>;

// Set once by the exit hook when the application ends, before it terminates the child
// job; never cleared.
extern StopFlag& APP_STOPPING;

// A service process that the supervisor started. Letting go of it ends nothing.
class ServiceChild {
  public:
    virtual ~ServiceChild() = default;
    virtual std::uint32_t pid() const = 0;
    // Without waiting: nothing while it runs, else how it ended; an error when the poll
    // could not tell.
    virtual base::Result<std::optional<platform::ExitStatus>> poll() = 0;
};

// Everything the supervisor does outside its own state.
class ServiceOps {
  public:
    virtual ~ServiceOps() = default;
    virtual base::Result<std::unique_ptr<ServiceChild>> start_child(const ServiceSpec& spec) = 0;
    virtual bool probe_health(std::uint16_t port) = 0;
    virtual bool port_in_use(std::uint16_t port) = 0;
    // Ends every process of the image and waits until they are gone, at most
    // `wait_at_most`.
    virtual void kill_image(std::string_view image_name,
                            std::chrono::milliseconds wait_at_most) = 0;
    // Appends a line to "launcher.log".
    virtual void log(std::string_view text) = 0;
    // The service's own log file, which receives its output.
    virtual std::filesystem::path service_log(std::string_view name) = 0;
};

// Keeps one instance of the service answering on its port until `stopping` is set, its
// child keeps crashing or a start fails: shares a healthy instance that is already
// there, frees a port held without a healthy answer for 20 s, starts the service and
// restarts it when it exits. A child still running at the end is left running.
void supervise_service(ServiceSpec spec, ServiceOps& ops, base::Clock& clock,
                       const StopFlag& stopping);

// The same on the process's own job, log folder, clock and stop flag: a thread's body.
void supervise_service(ServiceSpec spec);

// Ends the process that holds `port` by its image name, unless the port is free by now,
// waiting at most 3 s for it to end, then waits up to 30 port tests 100 ms apart for the
// port to come free.
void free_service_port(std::uint16_t port, std::string_view image_name, ServiceOps& ops,
                       base::Clock& clock);

}  // namespace services
