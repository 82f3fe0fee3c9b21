/*
 * Picks the user's data folder: a non-empty XDG_DATA_HOME wins, otherwise .local/share under HOME.
 */
#include "platform/data_folders.h"

#include "platform/env.h"

namespace platform {

std::filesystem::path program_data_default() {
    if (auto data_home = env_var("XDG_DATA_HOME"); data_home && !data_home->empty()) {
        return *data_home;
    }
    return std::filesystem::path(env_var("HOME").value_or("")) / ".local/share";
}

}  // namespace platform
