#pragma once

#include <string_view>

#include "host/running_app.h"
#include "logging/log_files.h"
#include "shell/shell.h"

namespace host {

// One "page loaded: <address> (v<version>)" line in "app.log" for each finished load.
void on_page_load(const shell::PageLoad& load, std::string_view package_version,
                  logging::LogDir& log_dir = logging::LOG_DIR);

// on_page_load with the running application's version, as the program registers it.
shell::PageLoadHook page_load_hook(RunningApp running_app);

}  // namespace host
