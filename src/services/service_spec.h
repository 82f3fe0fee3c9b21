#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/launcher_paths.h"
#include "platform/process.h"

namespace services {

// One local service that the host starts and watches.
struct ServiceSpec {
    std::filesystem::path program;   // the service's executable
    std::filesystem::path work_dir;  // the folder it is started in
    // Added to the host's environment for the service, in this order.
    std::vector<platform::EnvVar> env;
    std::string name;        // names its log file (name + ".log") and its log lines
    std::string image_name;  // the executable's file name, by which a leftover is ended
    std::uint16_t port;      // the loopback port on which it answers
};

// The scanning service installed beside the host, handed the shared `scanner_key`.
ServiceSpec scanner_service_spec(const logging::LauncherPaths& paths, std::string scanner_key);

}  // namespace services
