#pragma once

#include "shell/assets.h"

namespace bare {

// The program's own web application, embedded a second time for the bare baseline.
shell::Assets embedded_assets();

}  // namespace bare
