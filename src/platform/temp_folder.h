#pragma once

#include <filesystem>

namespace platform {

// The user's temporary folder: TMPDIR when it is set and not empty, else "/tmp".
std::filesystem::path temp_folder();

}  // namespace platform
