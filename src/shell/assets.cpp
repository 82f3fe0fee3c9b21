/*
 * Finds embedded files by request path, unpacks them and names their media type. A request goes
 * through resolve_asset, which tries several spellings of the path with Assets::find, and the
 * entry it returns is then given to decompress. Entries are constant data, so the pointers handed
 * out stay valid, while each decompression fills a buffer of its own.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <brotli/decode.h>

namespace shell {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Folds only the ASCII letters, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

// The extension of the path's last segment, without its dot; empty when it has none.
std::string_view extension(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme"
    // has no extension, and "/app.min.js" gives "js".
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kMediaTypes{{
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},         {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},     {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},       {"avif", "image/avif"},
    {"woff2", "font/woff2"},      {"woff", "font/woff"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"txt", "text/plain"},
    {"csv", "text/csv"},          {"xml", "application/xml"},
    {"pdf", "application/pdf"},   {"mp3", "audio/mpeg"},
}};

}  // namespace

const AssetEntry* Assets::find(std::string_view path) const {
    // A binary search, which is why the entries must be sorted. It yields the first entry not less
    // than the path, possibly a different one or the end, hence the test that follows.
    const auto found = std::ranges::lower_bound(entries_, path, {}, &AssetEntry::path);
    return found != entries_.end() && found->path == path ? &*found : nullptr;
}

base::Result<const AssetEntry*> resolve_asset(const Assets& assets, std::string_view path) {
    if (path.empty() || path == "/") {
        path = kIndexPage;
    }
    // Named strings, because the candidates below are only views into them. "/about" is tried as
    // "/about", "/about.html", "/about/index.html" and last "/index.html".
    const std::string as_page = std::string(path) + ".html";
    const std::string as_folder = std::string(path) + std::string(kIndexPage);
    for (const std::string_view candidate :
         {path, std::string_view(as_page), std::string_view(as_folder), kIndexPage}) {
        if (const AssetEntry* entry = assets.find(candidate)) {
            return entry;
        }
    }
    return base::fail("asset not found: " + std::string(path));
}

base::Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) {
    // The size is known, so one call decodes straight into the final buffer.
    std::vector<std::uint8_t> content(entry.size);
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t decoded_size = content.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.compressed.size(), entry.compressed.data(), &decoded_size, content.data());
    // A longer stream does not fit the buffer and fails in the decoder; a shorter one decodes well
    // and is caught only by the size comparison.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) {
        return base::fail("cannot decompress " + std::string(entry.path) +
                          ": not a Brotli stream of " + std::to_string(entry.size) + " bytes");
    }
    return content;
}

std::string_view media_type(std::string_view path) {
    const std::string_view wanted = extension(path);
    for (const auto& [known, type] : kMediaTypes) {
        if (equals_ignoring_case(wanted, known)) {
            return type;
        }
    }
    // Also the answer for a path without an extension, since no entry of the table is empty.
    return "application/octet-stream";
}

}  // namespace shell
