/*
 * Lets the application's pages call the host. A script added to the view defines the invoke
 * function, which posts the token, command and arguments as JSON; answer_bridge_request reads that
 * post, and answer_message checks it, runs the handler and encodes the reply. The token in the
 * script and the one in the Bridge must be the same, or every call is refused.
 */
#include "shell/gtk/bridge.h"

#include <nlohmann/json.hpp>

#include "shell/gtk/asset_scheme.h"

namespace shell::gtk {
namespace {

// The origin test comes first, so that a page of any other address never sees the token.
// The page's own scripts run after this one, so the fetch kept here is the browser's own:
// no wrapper that a library of the page puts around fetch ever sees the token.
std::string page_script(std::string_view token) {
    std::string script = R"JS((() => {
  if (window.location.protocol !== "dunel:" || window.location.host !== "localhost") {
    return;
  }
  const post = window.fetch.bind(window);
  const address = ")JS";
    script += kAssetOrigin;
    script += kBridgePath;
    script += R"JS(";
  const token = ")JS";
    // Inserted without escaping, so the token must hold no quote, backslash or line break.
    script += token;
    // Missing arguments are sent as an empty object, since JSON.stringify would leave out an
    // undefined value. Throwing the "error" member is what rejects the promise.
    script += R"JS(";
  const invoke = async (command, args) => {
    const body = JSON.stringify({ token, command, args: args === undefined ? {} : args });
    const answer = await (await post(address, { method: "POST", body })).json();
    if ("error" in answer) {
      throw answer.error;
    }
    return answer.value;
  };
  Object.defineProperty(window, "__DUNEL_HOST__", { value: Object.freeze({ invoke }) });
})();
)JS";
    return script;
}

std::string encode(const InvokeReply& reply) {
    const nlohmann::json answer =
        reply ? nlohmann::json{{"value", *reply}} : nlohmann::json{{"error", reply.error()}};
    // Invalid UTF-8 in a reply is replaced by a substitute character; the default setting would
    // throw here.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The request's body; empty when it has none or cannot be read, which the bridge refuses.
std::string read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        return {};
    }
    std::string body;
    char chunk[16384];
    for (;;) {
        gsize read = 0;
        // The call returns fewer bytes than asked only at the end of the stream. A body of 20000
        // bytes arrives as 16384 and 3616; one of exactly 16384 takes a second read that yields 0.
        if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) {
            // Drops the part already read, so that a cut-off message is not taken for a whole one.
            body.clear();
            break;
        }
        body.append(chunk, read);
        if (read < sizeof chunk) {
            break;
        }
    }
    g_object_unref(stream);
    return body;
}

}  // namespace

std::string answer_message(std::string_view message_text, std::string_view page_url,
                           std::string_view token, const InvokeHandler& handler) {
    // With exceptions off, unreadable or empty text gives a discarded value, which is not an
    // object and so is refused below.
    const auto message = nlohmann::json::parse(message_text, nullptr, false);
    const auto carries_token = [&] {
        const auto sent = message.find("token");
        // The type test must precede get_ref, which throws when the value is not a string.
        return sent != message.end() && sent->is_string() &&
               sent->get_ref<const std::string&>() == token;
    };
    if (!is_asset_url(page_url) || !message.is_object() || !carries_token()) {
        return encode(std::unexpected(std::string("the page may not call the host")));
    }
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return encode(std::unexpected(std::string("the message names no command")));
    }
    // Arguments that are present go to the handler as sent, whatever their JSON type; it must
    // check them itself.
    const InvokeRequest request{command->get<std::string>(),
                                message.value("args", nlohmann::json::object())};
    // An empty handler and one that does not know the command both end in the "not found" reply.
    std::optional<InvokeReply> reply = handler ? handler(request) : std::nullopt;
    if (!reply) {
        reply = std::unexpected("Command " + request.command + " not found");
    }
    return encode(*reply);
}

std::string answer_bridge_request(WebKitURISchemeRequest* request, const Bridge& bridge) {
    // The address comes from the view, not from the message, so the page cannot simply claim one.
    // Without a view or address it is empty, which answer_message refuses.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* url = view == nullptr ? nullptr : webkit_web_view_get_uri(view);
    return answer_message(read_body(request), url == nullptr ? "" : url, bridge.token,
                          bridge.handler);
}

void install_page_script(WebKitWebView* view, std::string_view token) {
    const std::string source = page_script(token);
    // Only the top frame gets the script, so embedded frames have no invoke function. The two null
    // lists put no limit on addresses, which leaves the origin test to the script itself.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

}  // namespace shell::gtk
