#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace shell {

// One embedded file: its path ("/" first) and its Brotli stream, both constant data.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size;  // bytes after decompression
};

// The embedded asset set, found by exact path (letter case included).
class Assets {
  public:
    // `entries` must be sorted by path and outlive the set (they are constant data).
    explicit Assets(std::span<const AssetEntry> entries) : entries_(entries) {}

    const AssetEntry* find(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
};

// The entry that answers a request for `path`: the bare origin ("" or "/") stands for
// "/index.html"; then the path itself, path + ".html", path + "/index.html" and, for
// client-side routes, "/index.html". Fails with "asset not found: " + path only when
// even "/index.html" is missing.
base::Result<const AssetEntry*> resolve_asset(const Assets& assets, std::string_view path);

// The entry's content, decompressed in full into a new buffer.
base::Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

// The media type by the path's file extension.
std::string_view media_type(std::string_view path);

}  // namespace shell
