#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace shell::gtk {

// The path of the asset origin that takes the page's host calls: the page posts each call
// there as JSON text and reads the answer, so that no script value of the page ever reaches
// this process (which would start a script engine here just to read it).
inline constexpr std::string_view kBridgePath = "/__dunel_host__/invoke";

// The bridge of the running application: the secret that only the asset origin's pages
// learn, and the host's handler.
struct Bridge {
    std::string token;
    InvokeHandler handler;
};

// Gives the pages of the asset origin in `view` the page-side invoke function,
// window.__DUNEL_HOST__.invoke(command, args), which returns a promise. Pages of any other
// address get no invoke function and never see `token`.
void install_page_script(WebKitWebView* view, std::string_view token);

// The bridge's answer to one request for the bridge path. It refuses every call that lacks
// the token or whose view shows another address: the host's commands hand out secrets.
std::string answer_bridge_request(WebKitURISchemeRequest* request, const Bridge& bridge);

// The bridge's answer to one call text from the page, as the JSON text that the page
// reads: {"value": ...} to resolve, {"error": "..."} to reject.
std::string answer_message(std::string_view message_text, std::string_view page_url,
                           std::string_view token, const InvokeHandler& handler);

}  // namespace shell::gtk
