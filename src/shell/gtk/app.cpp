/*
 * Builds the GTK application and runs it. The builder collects plug-ins and hooks, and build()
 * turns them into a runtime, initializes the plug-ins, opens the display, registers the asset
 * scheme and sets the icon, returning at the first failure. The finished GtkApp holds the runtime,
 * the setup hook and the plug-ins and hands them to the main loop. Because build() moves the
 * collected parts out, a builder is good for one application.
 */
#include <cstdio>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/process_exit.h"
#include "platform/random.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/runtime.h"

namespace shell {
namespace {

// A secret of the running process that only the application's own pages learn.
base::Result<std::string> new_bridge_token() {
    std::vector<std::uint8_t> bytes(16);
    if (auto filled = platform::fill_random(bytes); !filled) {
        return std::unexpected(filled.error());
    }
    std::string token;
    // Two digits for each byte, with the leading zero kept (10 becomes "0a"), so 16 bytes always
    // make 32 characters. Hex digits also need no escaping inside the page script's string
    // literal.
    for (const std::uint8_t byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

void set_default_icon(const Icon& icon) {
    if (icon.rgba.empty()) {
        return;
    }
    // The pixbuf does not copy the pixels and gets no function to free them, so the icon's data
    // must stay in place as long as GTK uses it. Rows follow each other without padding: 32 pixels
    // take 128 bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    // Drops only this function's reference; GTK holds its own.
    g_object_unref(pixbuf);
}

class GtkApp final : public App {
  public:
    GtkApp(std::shared_ptr<gtk::GtkRuntime> runtime, SetupHook setup,
           std::vector<std::unique_ptr<Plugin>> plugins)
        : runtime_(std::move(runtime)), setup_(std::move(setup)), plugins_(std::move(plugins)) {}

    AppHandle handle() override { return runtime_; }

    void run(RunEventHook hook) override {
        runtime_->run_loop(runtime_, setup_, hook);
        // Reached once the main loop has returned, so callers should not count on code placed
        // after run().
        platform::end_process(0);
    }

  private:
    std::shared_ptr<gtk::GtkRuntime> runtime_;
    SetupHook setup_;
    // Live as long as the application: a plug-in may serve it all along.
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

class GtkBuilder final : public Builder {
  public:
    Builder& plugin(std::unique_ptr<Plugin> plugin) override {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler) override {
        invoke_handler_ = std::move(handler);
        return *this;
    }
    Builder& on_page_load(PageLoadHook hook) override {
        page_load_hook_ = std::move(hook);
        return *this;
    }
    Builder& setup(SetupHook hook) override {
        setup_ = std::move(hook);
        return *this;
    }

    base::Result<std::unique_ptr<App>> build(Context context) override {
        auto token = new_bridge_token();
        if (!token) {
            return base::fail("cannot make the bridge's secret: " + token.error().text);
        }
        auto runtime =
            std::make_shared<gtk::GtkRuntime>(std::move(context), std::move(invoke_handler_),
                                              std::move(page_load_hook_), std::move(*token));
        // Before the display: a later start hands over even where it has none.
        for (const auto& plugin : plugins_) {
            // Plug-ins are initialized in the order they were added, and the first failure
            // abandons the build, so later ones are not initialized.
            if (auto ready = plugin->initialize(runtime); !ready) {
                return base::fail("plugin " + plugin->name() +
                                  " failed to initialize: " + ready.error().text);
            }
        }
        // Unlike gtk_init, this check returns when there is no display, which lets the caller
        // receive an error.
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = g_getenv("DISPLAY");
            // DISPLAY may be unset, and a null pointer must not be appended to a string.
            return base::fail(std::string("cannot open display: ") +
                              (display == nullptr ? "" : display));
        }
        // The scheme keeps referring to the runtime's assets and bridge, so the runtime must live
        // as long as the web context. This has to happen before the runtime is moved into the
        // GtkApp below.
        gtk::register_asset_scheme(webkit_web_context_get_default(), runtime->context().assets,
                                   &runtime->bridge());
        set_default_icon(runtime->context().default_icon);
        return std::make_unique<GtkApp>(std::move(runtime), std::move(setup_), std::move(plugins_));
    }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    PageLoadHook page_load_hook_;
    SetupHook setup_;
};

}  // namespace

std::unique_ptr<Builder> make_gtk_builder() {
    return std::make_unique<GtkBuilder>();
}

}  // namespace shell
