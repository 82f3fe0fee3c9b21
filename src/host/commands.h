#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/running_app.h"
#include "logging/log_files.h"
#include "shell/shell.h"
#include "updater/update_state.h"

namespace host {

// What the host commands reach beyond the call itself.
struct CommandEnv {
    std::function<std::string()> package_version;  // as "app_version" answers it
    std::function<std::string()> scanner_key;      // loads the key on its first read
    updater::UpdateFlag& update_in_progress;
    // Starts the manual update check on a thread of its own and returns at once.
    std::function<void(std::string current_version)> start_manual_update_check;
    logging::LogDir& log_dir;
};

// Serves "app_log", "app_version", "scanner_key" and "install_update"; nothing for any
// other name, which the bridge then rejects.
std::optional<shell::InvokeReply> handle_command(const shell::InvokeRequest& request,
                                                 const CommandEnv& env);

// handle_command with the program's own key, flag, log folder and update thread.
shell::InvokeHandler command_handler(RunningApp running_app);

}  // namespace host
