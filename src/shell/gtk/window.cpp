/*
 * Creates a toplevel with its web view and connects both to C++ callbacks. create_window installs
 * the page script and connects the signals before it loads the page, so both are in place for the
 * first load. The signal handlers run their bodies through run_ui_callback. AppWindow's operations
 * ask require_open first and return its failure once forget has cleared the window pointer.
 */
#include "shell/gtk/window.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/ui_callback.h"

namespace shell::gtk {
namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer hook) {
    run_ui_callback([&] {
        const auto& page_load_hook = *static_cast<const PageLoadHook*>(hook);
        // WebKit also reports redirected and committed loads, which the hook does not receive. An
        // empty hook is allowed and skipped here.
        if (!page_load_hook || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)) {
            return;
        }
        // The address can be null, from which no std::string may be built.
        const char* url = webkit_web_view_get_uri(view);
        page_load_hook(PageLoad{url == nullptr ? "" : url, event == WEBKIT_LOAD_STARTED
                                                               ? PageLoadPhase::started
                                                               : PageLoadPhase::finished});
    });
}

void on_destroy(GtkWidget*, gpointer task) {
    run_ui_callback([&] { (*static_cast<std::function<void()>*>(task))(); });
}

void free_task(gpointer task, GClosure*) {
    delete static_cast<std::function<void()>*>(task);
}

}  // namespace

base::Status AppWindow::require_open() const {
    if (window_ == nullptr) {
        return base::fail("the window " + label_ + " is closed");
    }
    return {};
}

base::Status AppWindow::unminimize() {
    auto open = require_open();
    if (open) {
        gtk_window_deiconify(window_);
    }
    return open;
}

base::Status AppWindow::show() {
    auto open = require_open();
    if (open) {
        gtk_widget_show(GTK_WIDGET(window_));
    }
    return open;
}

base::Status AppWindow::set_focus() {
    auto open = require_open();
    if (open) {
        // The token is taken only when the window is open, so a failed call leaves it for a later
        // focus. It has to be set before gtk_window_present, which uses it for the activation.
        if (const auto token = take_activation_token_()) {
            gtk_window_set_startup_id(window_, token->c_str());
        }
        gtk_window_present(window_);
    }
    return open;
}

GtkWindow* create_window(const WindowSpec& spec, const ViewLinks& links,
                         std::function<void()> on_destroyed) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, spec.title.c_str());
    if (spec.inner_size) {
        gtk_window_set_default_size(window, spec.inner_size->width, spec.inner_size->height);
    }
    if (spec.min_inner_size) {
        // GDK_HINT_MIN_SIZE makes GTK read just the two minimum fields; the others stay zero and
        // unused.
        GdkGeometry limits{};
        limits.min_width = spec.min_inner_size->width;
        limits.min_height = spec.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    }
    if (spec.maximized) {
        gtk_window_maximize(window);
    }

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    install_page_script(view, links.bridge_token);
    // The signal carries the address of the hook itself, not of `links`, so `links` may be a
    // temporary but the hook must outlive the view. The cast only fits gpointer; the handler reads
    // the hook as const again.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed),
                     const_cast<PageLoadHook*>(&links.page_load_hook));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The window's signal connection owns the copied task, and GLib calls free_task when it
    // releases the closure.
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          new std::function<void()>(std::move(on_destroyed)), free_task,
                          GConnectFlags{});

    webkit_web_view_load_uri(view, asset_url(spec.page).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    return window;
}

}  // namespace shell::gtk
