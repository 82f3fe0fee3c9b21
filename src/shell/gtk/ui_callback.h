#pragma once

#include <functional>
#include <source_location>

namespace shell::gtk {

// Runs the body of a callback that GTK or WebKit called. A fatal error inside never
// unwinds into their C frames: it goes to the panic hook, then the process ends with exit
// code 101, since the UI thread cannot go on without its callback.
void run_ui_callback(const std::function<void()>& body,
                     std::source_location where = std::source_location::current());

}  // namespace shell::gtk
