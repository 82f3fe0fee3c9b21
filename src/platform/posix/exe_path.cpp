/*
 * Finds the running program's own file through the /proc/self/exe link; a failure carries the
 * system's message.
 */
#include "platform/exe_path.h"

#include <system_error>

#include "platform/os_error.h"

namespace platform {

base::Result<std::filesystem::path> current_exe() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(os_error(error.value()));
    }
    return path;
}

}  // namespace platform
