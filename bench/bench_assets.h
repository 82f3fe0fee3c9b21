#pragma once

#include "shell/assets.h"

namespace bench {

// The benchmarks' web application, embedded at build time like the real one.
shell::Assets embedded_assets();

}  // namespace bench
