#include "platform/data_folders.h"

#include <string>

#include "platform/env.h"

namespace platform {
namespace {

// The variable's value when it names an absolute folder; a relative one is ignored.
std::optional<std::filesystem::path> absolute_folder(const char* variable) {
    std::optional<std::string> value = env_var(variable);
    if (!value || !std::filesystem::path(*value).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*value));
}

}  // namespace

std::optional<std::filesystem::path> program_data_default() {
    if (auto data_home = absolute_folder("XDG_DATA_HOME")) {
        return data_home;
    }
    if (auto home = absolute_folder("HOME")) {
        return *home / ".local/share";
    }
    return std::nullopt;
}

}  // namespace platform
