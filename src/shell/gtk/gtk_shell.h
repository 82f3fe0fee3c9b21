#pragma once

#include <memory>

#include "shell/shell.h"

namespace shell {

// The application builder of the GTK 3 and WebKitGTK backend.
std::unique_ptr<Builder> make_gtk_builder();

}  // namespace shell
