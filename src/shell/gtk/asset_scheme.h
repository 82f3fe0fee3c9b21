#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace shell::gtk {

// The embedded assets' own origin: every page of the application lives under it.
inline constexpr std::string_view kAssetScheme = "dunel";
inline constexpr std::string_view kAssetOrigin = "dunel://localhost";

// The address of `page`, a path inside the embedded assets ("index.html").
std::string asset_url(std::string_view page);

// Whether `url` names a page of the embedded assets' origin.
bool is_asset_url(std::string_view url);

// Answers `request` with `body` (taken over) as a response of `media_type`.
void finish_with_body(WebKitURISchemeRequest* request, GBytes* body, std::string_view media_type);

struct Bridge;

// Serves `assets` under the asset scheme in `context`, as a secure, CORS-enabled scheme
// (its pages are secure contexts), and hands the requests for the bridge path to `bridge`
// when there is one. Both must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const Assets& assets,
                           const Bridge* bridge = nullptr);

}  // namespace shell::gtk
