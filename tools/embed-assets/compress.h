#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace embed {

// `content` as one Brotli stream at the highest quality; `text` tunes it for text.
base::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view content, bool text);

}  // namespace embed
