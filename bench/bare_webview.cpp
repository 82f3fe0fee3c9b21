// The start-up benchmark's baseline: a bare GTK 3 and WebKitGTK 4.1 program that serves
// the same embedded web application from the same Brotli table, through the same asset
// scheme, and appends one line to the file named by its argument when the page has
// loaded. None of the host is around it: no log folder, single instance, bridge, launcher
// thread or context thread.
//
// bare-webview LINE_FILE

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bare_assets.h"
#include "shell/gtk/asset_scheme.h"

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer line_file) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    const std::string line = std::string("page loaded: ") + webkit_web_view_get_uri(view) + "\n";
    const int fd =
        open(static_cast<const char*>(line_file), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bare-webview LINE_FILE\n", stderr);
        return 2;
    }
    gtk_init(&argc, &argv);
    static const shell::Assets assets = bare::embedded_assets();
    shell::gtk::register_asset_scheme(webkit_web_context_get_default(), assets);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebView");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), argv[1]);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), shell::gtk::asset_url("index.html").c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
