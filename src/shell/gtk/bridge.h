#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace shell::gtk {

// Gives the pages of the asset origin in `view` the page-side invoke function,
// window.__DUNEL_HOST__.invoke(command, args), which returns a promise, and answers its
// calls through `handler` (which must outlive the view). Pages of any other address get
// no invoke function, and the bridge refuses every message that lacks `token` or arrives
// while the view shows another address: the host's commands hand out secrets.
void install_bridge(WebKitWebView* view, std::string token, const InvokeHandler& handler);

// The bridge's answer to one message text from the page, as the JSON text that the page
// reads: {"value": ...} to resolve, {"error": "..."} to reject.
std::string answer_message(std::string_view message_text, std::string_view page_url,
                           std::string_view token, const InvokeHandler& handler);

}  // namespace shell::gtk
