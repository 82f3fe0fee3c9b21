#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/shell.h"

namespace shell::gtk {

// A top-level window with its browser view. Its members run on the UI thread; once the
// window is gone they fail.
class AppWindow final : public Window {
  public:
    // `take_activation_token` gives the token that the next focus hands to the desktop.
    AppWindow(std::string label, GtkWindow* window,
              std::function<std::optional<std::string>()> take_activation_token)
        : label_(std::move(label)),
          window_(window),
          take_activation_token_(std::move(take_activation_token)) {}

    std::string label() const override { return label_; }
    base::Status unminimize() override;
    base::Status show() override;
    base::Status set_focus() override;

    // The toplevel was destroyed.
    void forget() { window_ = nullptr; }

  private:
    base::Status require_open() const;

    std::string label_;
    GtkWindow* window_;
    std::function<std::optional<std::string>()> take_activation_token_;
};

// What a new browser view is connected to; owned by the running application.
struct ViewLinks {
    const PageLoadHook& page_load_hook;
    const std::string& bridge_token;
};

// Creates the toplevel described by `spec` with its browser view on the spec's page of
// the embedded assets, and shows it. `on_destroyed` runs when the toplevel goes away.
GtkWindow* create_window(const WindowSpec& spec, const ViewLinks& links,
                         std::function<void()> on_destroyed);

}  // namespace shell::gtk
