#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The base of the machine-wide data folder when ProgramData is not set: on this system a
// folder that an ordinary user can create in, XDG_DATA_HOME when it is absolute, else
// HOME joined with ".local/share" when HOME is absolute. Nothing when neither gives an
// absolute folder: the data folder is then unknown.
std::optional<std::filesystem::path> program_data_default();

}  // namespace platform
