#pragma once

#include <functional>
#include <string>

#include "shell/shell.h"

namespace host {

// The running application for the hooks registered before it is built. The page, and with
// it every command and page load, exists only once the application runs.
using RunningApp = std::function<shell::AppHandle()>;

// The package version as "app_version" answers it, such as "1.4.2".
std::string package_version_text(const shell::AppHandle& app);

}  // namespace host
