#include "shell/gtk/bridge.h"

#include <nlohmann/json.hpp>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/ui_callback.h"

namespace shell::gtk {
namespace {

constexpr const char* kChannel = "dunelHost";
constexpr const char* kMessageSignal = "script-message-with-reply-received::dunelHost";

// The origin test comes first, so that a page of any other address never sees the token.
std::string page_script(std::string_view token) {
    std::string script = R"JS((() => {
  if (window.location.protocol !== "dunel:" || window.location.host !== "localhost") {
    return;
  }
  const channel = window.webkit.messageHandlers.dunelHost;
  const token = ")JS";
    script += token;
    script += R"JS(";
  const invoke = async (command, args) => {
    const message = JSON.stringify({ token, command, args: args === undefined ? {} : args });
    const answer = JSON.parse(await channel.postMessage(message));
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
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct BridgeState {
    WebKitWebView* view;
    std::string token;
    const InvokeHandler* handler;
};

void free_state(gpointer state, GClosure*) {
    delete static_cast<BridgeState*>(state);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    run_ui_callback([&] {
        const auto& state = *static_cast<const BridgeState*>(data);
        std::string text;
        if (jsc_value_is_string(message)) {
            char* raw = jsc_value_to_string(message);
            text = raw;
            g_free(raw);
        }
        const char* url = webkit_web_view_get_uri(state.view);
        const std::string answer =
            answer_message(text, url == nullptr ? "" : url, state.token, *state.handler);
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    });
    return TRUE;
}

}  // namespace

std::string answer_message(std::string_view message_text, std::string_view page_url,
                           std::string_view token, const InvokeHandler& handler) {
    const auto message = nlohmann::json::parse(message_text, nullptr, false);
    const auto carries_token = [&] {
        const auto sent = message.find("token");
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
    const InvokeRequest request{command->get<std::string>(),
                                message.value("args", nlohmann::json::object())};
    std::optional<InvokeReply> reply = handler ? handler(request) : std::nullopt;
    if (!reply) {
        reply = std::unexpected("Command " + request.command + " not found");
    }
    return encode(*reply);
}

void install_bridge(WebKitWebView* view, std::string token, const InvokeHandler& handler) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const std::string source = page_script(token);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel,
                                                                           nullptr);
    g_signal_connect_data(manager, kMessageSignal, G_CALLBACK(on_message),
                          new BridgeState{view, std::move(token), &handler}, free_state,
                          GConnectFlags{});
}

}  // namespace shell::gtk
