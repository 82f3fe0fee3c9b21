/*
 * Ends the process with the fatal exit code when the guarded body fails, and otherwise returns
 * normally.
 */
#include "shell/gtk/ui_callback.h"

#include "base/fatal.h"
#include "platform/process_exit.h"

namespace shell::gtk {

void run_ui_callback(const std::function<void()>& body, std::source_location where) {
    if (!base::run_guarded(body, where)) {
        platform::end_process(base::kFatalExitCode);
    }
}

}  // namespace shell::gtk
