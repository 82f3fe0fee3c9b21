#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "shell/gtk/bridge.h"
#include "shell/gtk/window.h"
#include "shell/shell.h"

namespace shell::gtk {

// The running application of the GTK backend. Built on the thread that becomes the UI
// thread; never destroyed, since the process ends without tearing it down.
class GtkRuntime final : public Runtime {
  public:
    GtkRuntime(Context context, InvokeHandler invoke_handler, PageLoadHook page_load_hook,
               std::string bridge_token);

    void post(std::function<void()> task) override;
    const Context& context() const override { return context_; }
    const Bridge& bridge() const { return bridge_; }
    std::shared_ptr<Window> window(std::string_view label) override;
    base::Result<std::shared_ptr<Window>> build_window(const WindowSpec& spec) override;
    int message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override;
    void set_activation_token(std::string token) override;

    // UI thread: runs the event loop until the last window has closed. The loop reports
    // ready (after `setup` has run), exit requested and exit to `hook`.
    void run_loop(const AppHandle& self, const SetupHook& setup, const RunEventHook& hook);

  private:
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    void window_closed(const std::string& label);

    const Context context_;
    const Bridge bridge_;
    const PageLoadHook page_load_hook_;
    const std::thread::id ui_thread_;

    // UI thread only.
    std::map<std::string, std::shared_ptr<AppWindow>, std::less<>> windows_;
    GMainLoop* loop_ = nullptr;
    std::optional<std::string> activation_token_;
    std::function<void()> exit_requested_;
};

}  // namespace shell::gtk
