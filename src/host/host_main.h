#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "logging/log_files.h"
#include "shell/assets.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace host {

// What start-up is made of, besides the running process's own path and environment.
struct StartupParts {
    std::function<std::unique_ptr<shell::Builder>()> make_builder;
    shell::Assets assets;  // the embedded web application, handed to the context thread
    std::function<shell::Context(shell::Assets)> build_context;
    logging::LogDir& log_dir = logging::LOG_DIR;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The program's entry, in this order: works out the host's folders, prepares the log
// folder (its failure only leaves logging off), installs the panic hook, configures the
// shell, builds the application context on a thread of its own, builds the application
// and hands the calling thread to the event loop. Never returns: the loop's end ends the
// process with exit code 0, every fatal road with exit code 101.
[[noreturn]] void host_main(StartupParts parts);

}  // namespace host
