/*
 * Opens the main window and then starts the launcher on its own thread, with the launcher task and
 * thread starter replaceable by the caller.
 */
#include "host/setup.h"

namespace host {

base::Status setup_app(const shell::AppHandle& app, logging::LauncherPaths paths,
                       const LauncherTask& launcher, const ThreadStarter& start_thread) {
    auto window = shell::WindowBuilder(app, "main", "index.html")
                      .title("Dunel Accounting")
                      .inner_size(1280, 800)
                      .min_inner_size(1024, 640)
                      .maximized(true)
                      .build();
    // Returning here means no launcher thread is started without a window.
    if (!window) {
        return std::unexpected(window.error());
    }
    auto started =
        start_thread([launcher, app = shell::AppHandle(app), paths = std::move(paths)]() mutable {
            launcher(std::move(app), std::move(paths));
        });
    if (!started) {
        base::fatal(started.error().text);
    }
    return {};
}

shell::SetupHook make_setup_hook(logging::LauncherPaths paths) {
    // Mutable because the call moves the stored paths out, so the hook is good for one run.
    return [paths = std::move(paths)](const shell::AppHandle& app) mutable {
        return setup_app(app, std::move(paths));
    };
}

}  // namespace host
