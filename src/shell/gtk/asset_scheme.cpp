#include "shell/gtk/asset_scheme.h"

#include <vector>

#include "shell/gtk/bridge.h"
#include "shell/gtk/ui_callback.h"

namespace shell::gtk {
namespace {

// What the scheme answers: the assets, and the bridge's path when there is a bridge.
struct Served {
    // Neither member is owned: free_served deletes the record alone.
    const Assets& assets;
    const Bridge* bridge;
};

void free_served(gpointer served) {
    delete static_cast<Served*>(served);
}

void free_body(gpointer body) {
    delete static_cast<std::vector<std::uint8_t>*>(body);
}

// WebKit sees "not found" for a failed decompression too; only the text tells the cases apart.
void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer_asset(WebKitURISchemeRequest* request, std::string_view path, const Assets& assets) {
    auto entry = resolve_asset(assets, path);
    if (!entry) {
        fail_request(request, entry.error().text);
        return;
    }
    auto content = decompress(**entry);
    if (!content) {
        fail_request(request, content.error().text);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(*content));
    finish_with_body(request,
                     g_bytes_new_with_free_func(body->data(), body->size(), free_body, body),
                     media_type((*entry)->path));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    run_ui_callback([&] {
        const auto& served = *static_cast<const Served*>(data);
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        const std::string_view path = raw_path == nullptr ? "" : raw_path;
        if (served.bridge != nullptr && path == kBridgePath) {
            serve_bridge_request(request, *served.bridge);
        } else {
            answer_asset(request, path, served.assets);
        }
    });
}

}  // namespace

void finish_with_body(WebKitURISchemeRequest* request, GBytes* body, std::string_view media_type) {
    const std::string type(media_type);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The header too, so that the page's own requests see the media type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

std::string asset_url(std::string_view page) {
    // The slash is added back below, so "index.html" and "//index.html" give the same address.
    while (page.starts_with('/')) {
        page.remove_prefix(1);
    }
    return std::string(kAssetOrigin) + "/" + std::string(page);
}

bool is_asset_url(std::string_view url) {
    // The slash is required because a longer host such as "localhost2" begins with the same text.
    return url.starts_with(kAssetOrigin) && url.substr(kAssetOrigin.size()).starts_with('/');
}

void register_asset_scheme(WebKitWebContext* context, const Assets& assets, const Bridge* bridge) {
    const std::string scheme(kAssetScheme);
    // WebKit keeps the record and calls free_served when it no longer needs it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new Served{assets, bridge}, free_served);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
