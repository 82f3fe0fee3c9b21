#pragma once

#include "base/fatal.h"
#include "logging/log_files.h"

namespace host {

// The panic hook: records the fatal error in "launcher.log" as "PANIC: " and its
// description (two lines when it has a message), and nothing else.
void on_panic(const base::PanicInfo& info, logging::LogDir& log_dir = logging::LOG_DIR);

// Makes on_panic the process-wide panic hook, writing into `log_dir`.
void install_panic_hook(logging::LogDir& log_dir = logging::LOG_DIR);

}  // namespace host
