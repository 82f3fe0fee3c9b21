#pragma once

#include <filesystem>

namespace platform {

// The base of the machine-wide data folder when ProgramData is not set: on this system a
// folder that an ordinary user can create in, XDG_DATA_HOME (when set and not empty),
// else HOME joined with ".local/share".
std::filesystem::path program_data_default();

}  // namespace platform
