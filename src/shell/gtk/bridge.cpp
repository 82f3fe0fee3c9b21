#include "shell/gtk/bridge.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/ui_callback.h"

namespace shell::gtk {
namespace {

// Injected only into documents of the asset origin, and it checks the origin once more
// itself. It runs before any script of the page and keeps its own references to what it
// calls, so a page script that replaces fetch, JSON or the response reader never sees a
// call. The token travels in a header of an init object without a prototype, where no
// getter that a page puts on Object.prototype is asked for it; the body holds no secret.
std::string page_script(std::string_view token) {
    std::string script = R"JS((() => {
  if (window.location.protocol !== "dunel:" || window.location.host !== "localhost") {
    return;
  }
  const post = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const readText = Response.prototype.text;
  const apply = Reflect.apply;
  const address = ")JS";
    script += kAssetOrigin;
    script += kBridgePath;
    script += R"JS(";
  const tokenHeader = ")JS";
    script += kTokenHeader;
    script += R"JS(";
  const token = ")JS";
    script += token;
    script += R"JS(";
  const invoke = async (command, args) => {
    const body = stringify({ command, args: args === undefined ? {} : args });
    const headers = { __proto__: null, [tokenHeader]: token };
    const response = await post(address, { __proto__: null, method: "POST", headers, body });
    const answer = parse(await apply(readText, response, []));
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

std::string rejection(std::string text) {
    return encode(std::unexpected(std::move(text)));
}

void answer(WebKitURISchemeRequest* request, const std::string& text) {
    finish_with_body(request, g_bytes_new(text.data(), text.size()), "application/json");
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, std::string_view name) {
    const char* value = headers == nullptr
                            ? nullptr
                            : soup_message_headers_get_one(headers, std::string(name).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

std::string_view or_empty(const char* text) {
    return text == nullptr ? "" : text;
}

// Only what WebKit says of the request and its view: none of the body.
Caller caller_of(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return Caller{or_empty(webkit_uri_scheme_request_get_http_method(request)),
                  or_empty(view == nullptr ? nullptr : webkit_web_view_get_uri(view)),
                  header(headers, "Origin"), header(headers, kTokenHeader)};
}

// One allowed call whose body is being read: one byte more than the bridge takes, so that
// a longer body shows itself without being read further.
struct BodyRead {
    WebKitURISchemeRequest* request;
    GInputStream* body;
    const Bridge& bridge;
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kMaxMessageBytes + 1);

    ~BodyRead() {
        g_object_unref(body);
        g_object_unref(request);
    }
};

void on_body_read(GObject* stream, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    run_ui_callback([&] {
        gsize size = 0;
        GError* error = nullptr;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &size, &error)) {
            answer(read->request,
                   rejection(std::string("The message cannot be read: ") + error->message));
            g_error_free(error);
        } else if (size > kMaxMessageBytes) {
            answer(read->request, rejection("The message is larger than 1 MiB"));
        } else {
            answer(read->request, answer_message(std::string_view(read->buffer.get(), size),
                                                 read->bridge.handler));
        }
    });
}

}  // namespace

bool may_call_host(const Caller& caller, std::string_view token) {
    return caller.method == "POST" && is_asset_url(caller.page_url) &&
           (!caller.origin || *caller.origin == kAssetOrigin) && caller.token == token;
}

std::string answer_message(std::string_view message_text, const InvokeHandler& handler) {
    const auto message = nlohmann::json::parse(message_text, nullptr, false);
    if (!message.is_object()) {
        return rejection("The message is malformed: it is not a JSON object");
    }
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return rejection("The message is malformed: it names no command");
    }
    const InvokeRequest request{command->get<std::string>(),
                                message.value("args", nlohmann::json::object())};
    std::optional<InvokeReply> reply = handler ? handler(request) : std::nullopt;
    if (!reply) {
        reply = std::unexpected("Command " + request.command + " not found");
    }
    return encode(*reply);
}

void serve_bridge_request(WebKitURISchemeRequest* request, const Bridge& bridge) {
    if (!may_call_host(caller_of(request), bridge.token)) {
        answer(request, rejection(std::string(kCallerRefused)));
        return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        answer(request, answer_message("", bridge.handler));
        return;
    }
    auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, bridge};
    g_input_stream_read_all_async(body, read->buffer.get(), kMaxMessageBytes + 1,
                                  G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

void install_page_script(WebKitWebView* view, std::string_view token) {
    const std::string source = page_script(token);
    const std::string asset_pages = std::string(kAssetOrigin) + "/*";
    const char* const allow_list[] = {asset_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

}  // namespace shell::gtk
