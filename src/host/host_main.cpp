/*
 * Assembles the application from the supplied parts and hands the calling thread to its event
 * loop. Start-up failures thrown as exceptions meet in one catch block that reports them and ends
 * the process. The hooks are registered before the application exists, so they share a cell that
 * is filled once the build succeeds.
 */
#include "host/host_main.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/once_cell.h"
#include "host/commands.h"
#include "host/instance_hooks.h"
#include "host/launcher_paths.h"
#include "host/page_load.h"
#include "host/panic.h"
#include "host/setup.h"
#include "platform/joined_thread.h"
#include "platform/process_exit.h"

namespace host {
namespace {

shell::Context build_context_on_own_thread(StartupParts& parts) {
    std::optional<shell::Context> context;
    // The locals can be captured by reference because the call waits for the thread to end. The
    // task must not throw, so the build runs guarded and its failure shows here only as an empty
    // optional.
    auto joined = platform::run_joined_thread(kContextThreadStack, [&] {
        base::run_guarded([&] { context.emplace(parts.build_context(parts.assets)); });
    });
    if (!joined) {
        base::fatal("unable to create thread with 8MiB stack: " + joined.error().text);
    }
    if (!context) {
        // The panic hook has recorded why; nothing else is worth doing.
        std::fputs("Dunel Accounting: the application context could not be built\n", stderr);
        platform::end_process(base::kFatalExitCode);
    }
    return std::move(*context);
}

// Start-up up to the built application; a fatal error leaves as an exception.
std::unique_ptr<shell::App> build_application(StartupParts& parts) {
    logging::LauncherPaths paths = current_launcher_paths();
    (void)logging::prepare_log_dir(paths, parts.log_dir);
    // Follows the log folder's preparation, because lines are dropped while the folder cell is
    // empty.
    install_panic_hook(parts.log_dir);
    base::install_terminate_handler();

    std::unique_ptr<shell::Builder> builder = parts.make_builder();
    builder->plugin(std::make_unique<shell::SingleInstancePlugin>(on_second_instance));
    // The hooks run only inside the event loop, by when the application is built.
    auto built_app = std::make_shared<base::OnceCell<shell::AppHandle>>();
    // Dereferences the cell unchecked, so it must not be called before the cell is set below.
    // Shared ownership keeps the cell alive in the hooks after this function returns.
    const RunningApp running_app = [built_app] { return *built_app->get(); };
    builder->invoke_handler(command_handler(running_app));
    builder->on_page_load(page_load_hook(running_app));
    builder->setup(make_setup_hook(std::move(paths)));

    shell::Context context = build_context_on_own_thread(parts);
    auto app = builder->build(std::move(context));
    if (!app) {
        base::fatal("error while building Dunel Accounting: " + app.error().text);
    }
    built_app->set((*app)->handle());
    return std::move(*app);
}

}  // namespace

void host_main(StartupParts parts) {
    std::unique_ptr<shell::App> app;
    try {
        app = build_application(parts);
    } catch (...) {
        base::report_current_exception();
        platform::end_process(base::kFatalExitCode);
    }
    app->run(
        [](const shell::AppHandle& handle, shell::RunEvent event) { on_app_exit(handle, event); });
    std::unreachable();
}

}  // namespace host
