#pragma once

#include "shell/assets.h"
#include "shell/context.h"

namespace host {

// The web application embedded at build time (generated).
shell::Assets embedded_assets();

// The 16-pixel image of icons/icon.ico as RGBA (generated).
shell::Icon default_window_icon();

// The application's constant description for the shell: configuration, package
// information, `assets` and the default window icon. Reads no file.
shell::Context build_app_context(shell::Assets assets);

}  // namespace host
