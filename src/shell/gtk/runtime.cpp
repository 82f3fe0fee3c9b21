/*
 * Carries work from any thread to the GTK main loop and keeps the table of open windows there.
 * post wraps a task in a GLib source, and message_box builds on it by posting the box and waiting
 * on a future. build_window enters a window in the table; its destroy callback leads to
 * window_closed, which takes it out and stops a running loop after the last one. run_loop queues
 * the setup before starting the loop, so setup runs as a loop task.
 */
#include "shell/gtk/runtime.h"

#include <future>
#include <utility>

#include "base/fatal.h"
#include "shell/gtk/message_box.h"
#include "shell/gtk/ui_callback.h"

namespace shell::gtk {
namespace {

gboolean run_posted(gpointer task) {
    run_ui_callback([&] { (*static_cast<std::function<void()>*>(task))(); });
    // A posted task runs once: removing the source makes GLib call free_posted, which deletes it.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer task) {
    delete static_cast<std::function<void()>*>(task);
}

}  // namespace

GtkRuntime::GtkRuntime(Context context, InvokeHandler invoke_handler, PageLoadHook page_load_hook,
                       std::string bridge_token)
    : context_(std::move(context)),
      bridge_{std::move(bridge_token), std::move(invoke_handler)},
      page_load_hook_(std::move(page_load_hook)),
      ui_thread_(std::this_thread::get_id()) {}

// Always queued on the default main context: g_main_context_invoke would run the task at
// once on a thread that can acquire the context, which is any thread while the loop is
// not running.
void GtkRuntime::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    free_posted);
}

std::shared_ptr<Window> GtkRuntime::window(std::string_view label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

base::Result<std::shared_ptr<Window>> GtkRuntime::build_window(const WindowSpec& spec) {
    if (!on_ui_thread()) {
        return base::fail("windows can only be built on the UI thread");
    }
    if (windows_.contains(spec.label)) {
        return base::fail("a window with the label `" + spec.label + "` already exists");
    }
    // The links refer to members of this object, which outlives its windows.
    const ViewLinks links{page_load_hook_, bridge_.token};
    GtkWindow* toplevel =
        create_window(spec, links, [this, label = spec.label] { window_closed(label); });
    // The exchange empties the stored token, so one token serves one focus.
    auto window = std::make_shared<AppWindow>(
        spec.label, toplevel, [this] { return std::exchange(activation_token_, std::nullopt); });
    windows_.emplace(spec.label, window);
    return window;
}

void GtkRuntime::set_activation_token(std::string token) {
    activation_token_ = std::move(token);
}

void GtkRuntime::window_closed(const std::string& label) {
    const auto found = windows_.find(label);
    if (found == windows_.end()) {
        return;
    }
    // Callers may still hold the shared pointer after the erase. Clearing its GtkWindow pointer
    // makes later calls fail instead of reaching a destroyed widget.
    found->second->forget();
    windows_.erase(found);
    // run_loop sets exit_requested_ before loop_, so a non-null loop_ means that the function can
    // be called.
    if (windows_.empty() && loop_ != nullptr) {
        exit_requested_();
        g_main_loop_quit(loop_);
    }
}

int GtkRuntime::message_box(std::string_view text, std::string_view caption, std::uint32_t flags) {
    // Waiting here would block the very loop that has to deliver the answer.
    if (on_ui_thread()) {
        return kAnswerNone;
    }
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto answer = std::make_shared<std::promise<int>>();
    auto answered = answer->get_future();
    post([text = std::string(text), caption = std::string(caption), flags, answer] {
        show_message_box(text, caption, flags, [answer](int button) { answer->set_value(button); });
    });
    return answered.get();
}

void GtkRuntime::run_loop(const AppHandle& self, const SetupHook& setup, const RunEventHook& hook) {
    const auto report = [&](RunEvent event) {
        if (hook) {
            hook(self, event);
        }
    };
    // This function and the posted one refer to locals of run_loop, which stay alive while
    // g_main_loop_run is on the stack.
    exit_requested_ = [&] { report(RunEvent::exit_requested); };
    post([&] {
        if (setup) {
            if (auto done = setup(self); !done) {
                base::fatal("Failed to setup app: error encountered during setup hook: " +
                            done.error().text);
            }
        }
        report(RunEvent::ready);
    });
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    run_ui_callback([&] { report(RunEvent::exit); });
}

}  // namespace shell::gtk
