#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace shell::gtk {

// The path of the asset origin that takes the page's host calls: the page posts each call
// there as JSON text and reads the answer, so that no script value of the page ever reaches
// this process (which would start a script engine here just to read it).
inline constexpr std::string_view kBridgePath = "/__dunel_host__/invoke";

// The request header that carries the bridge's secret. A page may only set such a header on
// a request that names its origin: a blind request of another origin never carries it.
inline constexpr std::string_view kTokenHeader = "Dunel-Bridge-Token";

// The largest call text that the bridge reads; a longer one is refused.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

inline constexpr std::string_view kCallerRefused = "The page may not call the host";

// The bridge of the running application: the secret that only the asset origin's pages
// learn, and the host's handler.
struct Bridge {
    std::string token;
    InvokeHandler handler;
};

// What the bridge knows of a call before it reads any of the call's body.
struct Caller {
    std::string_view method;
    std::string_view page_url;               // the address that the call's view shows
    std::optional<std::string_view> origin;  // the request's Origin header
    std::optional<std::string_view> token;   // the request's token header
};

// Whether `caller` is a page of the asset origin that holds the bridge's `token`.
bool may_call_host(const Caller& caller, std::string_view token);

// Gives the pages of the asset origin in `view` the page-side invoke function,
// window.__DUNEL_HOST__.invoke(command, args), which returns a promise. Pages of any other
// address get no invoke function and never see `token`.
void install_page_script(WebKitWebView* view, std::string_view token);

// Answers one request for the bridge path: a caller that may not call the host is refused
// before its body is read; an allowed call's body is read without blocking the UI thread,
// at most kMaxMessageBytes of it, and then answered.
void serve_bridge_request(WebKitURISchemeRequest* request, const Bridge& bridge);

// The bridge's answer to one call text of an allowed caller, as the JSON text that the page
// reads: {"value": ...} to resolve, {"error": "..."} to reject.
std::string answer_message(std::string_view message_text, const InvokeHandler& handler);

}  // namespace shell::gtk
